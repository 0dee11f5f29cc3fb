'''A Secret Service for the keyring tests, as a python3-dbusmock template.

Only plain sessions; items held in memory. The parameter "mode" chooses how it
misbehaves:
  sans-defaut      no default collection until CreateCollection makes one
  creation-echoue  no default collection, and CreateCollection fails
  second-echoue    no default collection, CreateCollection works, every store fails
  defaut-present   a default collection exists, but every store fails
  muet             SearchItems is never answered (a keyring waiting for its password)
  lecture-echoue   SearchItems fails (a keyring that cannot be read)
  schema-garde     a default collection exists; a replacing store writes into an
                   item whose attributes other than xdg:schema are the same, and
                   the item keeps its own xdg:schema (as gnome-keyring may do)

Run: python3 -m dbusmock --session --template faux_secret_service.py -p '{"mode": "..."}'
The calls are logged by dbusmock (org.freedesktop.DBus.Mock.GetMethodCalls).
'''

import dbus
from dbusmock import mockobject

BUS_NAME = 'org.freedesktop.secrets'
MAIN_OBJ = '/org/freedesktop/secrets'
MAIN_IFACE = 'org.freedesktop.Secret.Service'
SYSTEM_BUS = False

COLLECTION_IFACE = 'org.freedesktop.Secret.Collection'
ITEM_IFACE = 'org.freedesktop.Secret.Item'
ALIAS = '/org/freedesktop/secrets/aliases/default'
CONNEXION = '/org/freedesktop/secrets/collection/connexion'


def erreur(texte):
    return dbus.exceptions.DBusException(texte, name='org.freedesktop.Secret.Error.Essai')


def ajouter_collection(mock, chemin):
    mock.AddObject(chemin, COLLECTION_IFACE, {
        'Items': dbus.Array([], signature='o'),
        'Label': 'Connexion',
        'Locked': False,
        'Created': dbus.UInt64(0),
        'Modified': dbus.UInt64(0),
    }, [
        ('CreateItem', 'a{sv}(oayays)b', 'oo',
         'ret = objects["/org/freedesktop/secrets"].creer_element(args)'),
        ('Delete', '', 'o', 'ret = "/"'),
        ('SearchItems', 'a{ss}', 'ao', 'ret = objects["/org/freedesktop/secrets"].chercher(args[0])'),
    ])


def load(mock, parameters):
    mock.mode = parameters.get('mode', 'sans-defaut')
    mock.elements = {}  # path -> (attributes, secret bytes)
    mock.suivant = 0
    mock.stockages = 0
    mock.defaut = mock.mode in ('defaut-present', 'schema-garde')
    mock.sans_reponse = []  # the reply channels of the calls left unanswered
    mock.AddProperties(MAIN_IFACE, {'Collections': dbus.Array([], signature='o')})
    if mock.mode in ('second-echoue', 'defaut-present', 'schema-garde'):
        ajouter_collection(mock, ALIAS)

    def creer_element(args):
        proprietes, secret, remplacer = args
        mock.stockages += 1
        if mock.mode in ('second-echoue', 'defaut-present'):
            raise erreur('stockage refusé par essai (%d)' % mock.stockages)
        attributs = {str(k): str(v) for k, v in proprietes.get(ITEM_IFACE + '.Attributes', {}).items()}
        valeur = bytes(secret[2])
        sans_schema = lambda a: {k: v for k, v in a.items() if k != 'xdg:schema'}
        for chemin, (attr, _) in mock.elements.items():
            if attr == attributs:
                mock.elements[chemin] = (attributs, valeur)
                return (dbus.ObjectPath(chemin), dbus.ObjectPath('/'))
            if mock.mode == 'schema-garde' and remplacer and sans_schema(attr) == sans_schema(attributs):
                mock.elements[chemin] = (attr, valeur)
                return (dbus.ObjectPath(chemin), dbus.ObjectPath('/'))
        mock.suivant += 1
        chemin = '%s/i%d' % (CONNEXION, mock.suivant)
        mock.elements[chemin] = (attributs, valeur)
        mock.AddObject(chemin, ITEM_IFACE, {
            'Attributes': dbus.Dictionary(attributs, signature='ss'),
            'Label': str(proprietes.get(ITEM_IFACE + '.Label', '')),
            'Locked': False,
            'Created': dbus.UInt64(0),
            'Modified': dbus.UInt64(0),
        }, [('Delete', '', 'o', 'ret = objects["/org/freedesktop/secrets"].supprimer(self.__dbus_object_path__)')])
        return (dbus.ObjectPath(chemin), dbus.ObjectPath('/'))

    def chercher(attributs):
        voulu = {str(k): str(v) for k, v in attributs.items()}
        return dbus.Array([dbus.ObjectPath(c) for c, (a, _) in mock.elements.items()
                           if all(a.get(k) == v for k, v in voulu.items())], signature='o')

    def supprimer(chemin):
        mock.elements.pop(str(chemin), None)
        mock.RemoveObject(str(chemin))
        return dbus.ObjectPath('/')

    mock.creer_element = creer_element
    mock.chercher = chercher
    mock.supprimer = supprimer


@dbus.service.method(MAIN_IFACE, in_signature='sv', out_signature='vo')
def OpenSession(self, algorithme, _entree):
    if algorithme != 'plain':
        raise dbus.exceptions.DBusException('seulement plain', name='org.freedesktop.DBus.Error.NotSupported')
    return (dbus.String('', variant_level=1), dbus.ObjectPath('/org/freedesktop/secrets/session/s1'))


@dbus.service.method(MAIN_IFACE, in_signature='a{ss}', out_signature='aoao', async_callbacks=('repondre', 'echouer'))
def SearchItems(self, attributs, repondre, echouer):
    if self.mode == 'muet':
        self.sans_reponse.append((repondre, echouer))
        return
    if self.mode == 'lecture-echoue':
        echouer(erreur('lecture refusée par essai'))
        return
    repondre(self.chercher(attributs), dbus.Array([], signature='o'))


@dbus.service.method(MAIN_IFACE, in_signature='ao', out_signature='aoo')
def Unlock(self, objets):
    return (dbus.Array(objets, signature='o'), dbus.ObjectPath('/'))


@dbus.service.method(MAIN_IFACE, in_signature='aoo', out_signature='a{o(oayays)}')
def GetSecrets(self, elements, session):
    rep = {}
    for chemin in elements:
        if str(chemin) in self.elements:
            valeur = self.elements[str(chemin)][1]
            rep[chemin] = (session, dbus.ByteArray(b''), dbus.ByteArray(valeur), 'text/plain')
    return dbus.Dictionary(rep, signature='o(oayays)')


@dbus.service.method(MAIN_IFACE, in_signature='s', out_signature='o')
def ReadAlias(self, nom):
    if nom == 'default' and self.defaut:
        return dbus.ObjectPath(CONNEXION)
    return dbus.ObjectPath('/')


@dbus.service.method(MAIN_IFACE, in_signature='a{sv}s', out_signature='oo')
def CreateCollection(self, proprietes, alias):
    if self.mode == 'creation-echoue':
        raise erreur('création refusée par essai')
    if str(proprietes.get(COLLECTION_IFACE + '.Label', '')) != 'Connexion' or alias != 'default':
        raise erreur('collection inattendue')
    if not self.defaut:
        ajouter_collection(self, CONNEXION)
        if ALIAS not in mockobject.objects:
            ajouter_collection(self, ALIAS)
        self.defaut = True
    return (dbus.ObjectPath(CONNEXION), dbus.ObjectPath('/'))
