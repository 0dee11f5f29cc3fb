#!/usr/bin/env bash
# The installed program as the desktop sees it. `cmake --install` into a fresh
# prefix puts the program, a desktop entry that desktop-file-validate accepts,
# the icon at each size of the hicolor theme and an AppStream description that
# appstreamcli accepts. Then, with the prefix on XDG_DATA_DIRS, the installed
# program runs under the test environment's X server, and what it gives the
# desktop is looked up the way a shell does (GTK's icon theme, GIO's desktop
# entries): the icon of its notifications and the id of its tray item, the
# desktop entry of the notifications' hint, of the launcher badge and of the
# autostart entry (whose Exec is the installed program), and the window's
# class against the entry's StartupWMClass.
source "$2/tests/environnement/debut_script.sh"
source "$ENV/pilote.sh"

I=$(mktemp -d /tmp/velto-installation.XXXXXX)
P=$I/prefixe
pids=()
nettoyer() { arreter_pilote; for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done; rm -rf "$I"; }
trap nettoyer EXIT
python=/usr/bin/python3  # the system's, with GObject introspection
export NO_AT_BRIDGE=1
# Until the program starts (which gets folders of its own), no user folder of
# the machine takes part in the lookups.
export HOME=$I/maison XDG_DATA_HOME=$I/maison/donnees XDG_CONFIG_HOME=$I/maison/config XDG_CACHE_HOME=$I/maison/cache

echo "== cmake --install"
cmake --install "$BUILD" --prefix "$P" >"$I/installation.log" 2>&1 || echec "cmake --install : $(tail -5 "$I/installation.log")"
entree=$P/share/applications/VeltoSuite.desktop
metainfo=$P/share/metainfo/fr.veltosuite.desktop.metainfo.xml
[ -x "$P/bin/veltosuite" ] || echec "pas de programme installé : $(cat "$I/installation.log")"
[ -f "$entree" ] || echec "pas d’entrée de bureau VeltoSuite.desktop : $(cat "$I/installation.log")"
[ -f "$metainfo" ] || echec "pas de description AppStream : $(cat "$I/installation.log")"
desktop-file-validate "$entree" >"$I/validation" 2>&1 || echec "desktop-file-validate : $(cat "$I/validation")"
appstreamcli validate "$metainfo" >"$I/validation" 2>&1 || echec "appstreamcli validate : $(cat "$I/validation")"
grep -qx '  <launchable type="desktop-id">VeltoSuite.desktop</launchable>' "$metainfo" \
  || echec "la description AppStream ne lance pas VeltoSuite.desktop : $(cat "$metainfo")"

# Lookups as the desktop makes them, the prefix first on XDG_DATA_DIRS (the
# system's folders after it hold the hicolor theme's index).
export XDG_DATA_DIRS="$P/share:/usr/share"
# icone NAME: the theme resolves NAME at each size of the theme into the prefix, at that size.
icone() {
  "$python" - "$1" "$P" <<'PY'
import sys
import gi
gi.require_version("Gtk", "3.0")
from gi.repository import Gtk
nom, prefixe = sys.argv[1], sys.argv[2]
theme = Gtk.IconTheme.get_default()
for taille in (16, 24, 32, 48, 64, 128, 256, 512):
    info = theme.lookup_icon(nom, taille, 0)
    if info is None:
        sys.exit(f"l’icône « {nom} » est introuvable en {taille} px")
    attendu = f"{prefixe}/share/icons/hicolor/{taille}x{taille}/apps/{nom}.png"
    if info.get_filename() != attendu:
        sys.exit(f"l’icône « {nom} » en {taille} px : {info.get_filename()} et non {attendu}")
    image = info.load_icon()
    if (image.get_width(), image.get_height()) != (taille, taille):
        sys.exit(f"{attendu} : {image.get_width()} x {image.get_height()} px")
PY
}
# entree_installee ID: GIO finds the desktop entry ID in the prefix; prints its Exec, Icon and StartupWMClass.
entree_installee() {
  "$python" - "$1" "$P" <<'PY'
import sys
from gi.repository import Gio
nom, prefixe = sys.argv[1], sys.argv[2]
try:
    info = Gio.DesktopAppInfo.new(nom)
except TypeError:  # the constructor gives NULL
    info = None
if info is None:
    sys.exit(f"aucune entrée de bureau « {nom} »")
if info.get_filename() != f"{prefixe}/share/applications/{nom}":
    sys.exit(f"« {nom} » est {info.get_filename()}, hors de l’installation")
print(info.get_commandline())
print(info.get_string("Icon"))
print(info.get_startup_wm_class())
PY
}

mapfile -t champs < <(entree_installee VeltoSuite.desktop) || true
[ "${#champs[@]}" = 3 ] || echec "l’entrée installée : $(entree_installee VeltoSuite.desktop 2>&1)"
egal "${champs[0]}" "\"$P/bin/veltosuite\"" "Exec de l’entrée installée"
icone "${champs[1]}" || echec "l’icône de l’entrée installée"

echo "== the installed program"
journal=$I/notifications.log
lancer_faux_notifications "$journal"
lancer_surveillant_zone "$SRC"
dbus-monitor --session "type='signal',interface='com.canonical.Unity.LauncherEntry'" >"$I/lanceur" 2>/dev/null &
pids+=($!)
demarrer_application "$P/bin"
[ "$(readlink "/proc/$app/exe")" = "$P/bin/veltosuite" ] || echec "le programme lancé n’est pas l’installé"

# The tray item's id, an icon name.
inscrits() { gdbus call --session --dest org.kde.StatusNotifierWatcher --object-path /StatusNotifierWatcher \
  --method org.freedesktop.DBus.Properties.Get org.kde.StatusNotifierWatcher RegisteredStatusNotifierItems; }
inscrit() { inscrits | grep -q "StatusNotifierItem-$app-"; }
attendre "l’élément de la zone ne s’inscrit pas" inscrit
service=$(inscrits | grep -o "org.kde.StatusNotifierItem-$app-[0-9]*")
id_zone=$(gdbus call --session --dest "$service" --object-path /StatusNotifierItem \
  --method org.freedesktop.DBus.Properties.Get org.kde.StatusNotifierItem Id | sed -E "s/^\(<'(.*)'>,\)$/\1/")
icone "$id_zone" || echec "l’id de l’élément de la zone"

# A new-mail notification names the program's icon; one of the interface's
# names the desktop entry in its hint.
piloter '{"alerte":{"boite":"alice@courriel.test","titre":"Jeanne Martin","lignes":["Réunion","Dans alice@courriel.test"],"messageId":null},"son":true}' >/dev/null
js 'await velto.invoke("plugin:notification|notify", {titre: "Essai"}); return true' >/dev/null
champ_notify() { "$python" -c 'import re, sys; m = re.search(sys.argv[2], open(sys.argv[1]).read()); print(m.group(1)) if m else sys.exit(1)' "$journal" "$1"; }
attendre "pas de Notify de l’alerte" champ_notify 'Notify "VeltoSuite" 0 "([^"]*)" "Jeanne Martin"'
icone "$(champ_notify 'Notify "VeltoSuite" 0 "([^"]*)" "Jeanne Martin"')" || echec "l’icône de la notification"
attendre "pas de Notify de l’interface" champ_notify '"Essai" .*"desktop-entry": "([^"]*)"'
entree_installee "$(champ_notify '"Essai" .*"desktop-entry": "([^"]*)"').desktop" >/dev/null \
  || echec "l’indice desktop-entry des notifications"

# The launcher badge's entry.
js 'await velto.invoke("set_unread_badge", {count: 2}); return true' >/dev/null
attendre "pas de signal du lanceur" grep -q 'string "application://' "$I/lanceur"
badge=$(grep -o 'string "application://[^"]*"' "$I/lanceur" | head -1 | sed -E 's|.*application://([^"]*)"|\1|')
entree_installee "$badge" >/dev/null || echec "l’entrée du badge du lanceur"

# The autostart entry: the installed entry's name, and the installed program.
js 'await velto.invoke("plugin:autostart|enable", {}); return true' >/dev/null
demarrage=$(ls "$XDG_CONFIG_HOME/autostart")
entree_installee "$demarrage" >/dev/null || echec "l’entrée de démarrage"
grep -qx "Exec=\"$P/bin/veltosuite\" --minimise" "$XDG_CONFIG_HOME/autostart/$demarrage" \
  || echec "Exec de l’entrée de démarrage : $(grep Exec "$XDG_CONFIG_HOME/autostart/$demarrage")"

# The window's class (instance or class name) is the entry's StartupWMClass.
attendre "main n’est pas à l’écran" xdotool search --onlyvisible --name '^VeltoSuite$'
fenetre=$(xdotool search --onlyvisible --name '^VeltoSuite$' | head -1)
classe=$(xprop -id "$fenetre" WM_CLASS)
[[ $classe =~ \"${champs[2]}\" ]] || echec "la classe de la fenêtre ($classe) et StartupWMClass=${champs[2]}"
echo "installation_bureau : tout est bon"
