// The window layer over GTK and WebKitGTK.
#include <gtk/gtk.h>
