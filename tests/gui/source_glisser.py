#!/usr/bin/python3
# A drag source in a process of its own: a window at the top left of the screen
# whose drags carry the file addresses given as arguments (text/uri-list).
import sys

import gi

gi.require_version("Gdk", "3.0")
gi.require_version("Gtk", "3.0")
from gi.repository import Gdk, Gtk  # noqa: E402

adresses = sys.argv[1:]
fenetre = Gtk.Window(title="source-glisser")
fenetre.set_decorated(False)
fenetre.set_default_size(200, 200)
fenetre.move(0, 0)
boite = Gtk.EventBox()
boite.add(Gtk.Label(label="glisser"))
fenetre.add(boite)
boite.drag_source_set(Gdk.ModifierType.BUTTON1_MASK, [], Gdk.DragAction.COPY)
boite.drag_source_add_uri_targets()
boite.connect("drag-data-get", lambda w, ctx, donnees, info, t: donnees.set_uris(adresses))
fenetre.connect("destroy", Gtk.main_quit)
fenetre.show_all()
Gtk.main()
