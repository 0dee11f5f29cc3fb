'''A file manager for the tests (a python3-dbusmock template): accepts
ShowItems; run dbusmock with -l to record the calls.'''

BUS_NAME = 'org.freedesktop.FileManager1'
MAIN_OBJ = '/org/freedesktop/FileManager1'
MAIN_IFACE = 'org.freedesktop.FileManager1'
SYSTEM_BUS = False


def load(mock, parameters):
    mock.AddMethods(MAIN_IFACE, [
        ('ShowItems', 'ass', '', ''),
        ('ShowFolders', 'ass', '', ''),
        ('ShowItemProperties', 'ass', '', ''),
    ])
