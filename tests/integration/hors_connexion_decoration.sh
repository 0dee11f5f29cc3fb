#!/usr/bin/env bash
# The offline folder decoration with the real gio, and adding and stopping
# folders with the account in gnome-keyring: the gvfs daemons on a session bus
# of their own keep the custom icons; the cases read them back through gio, and
# the script checks the store with gio itself.
# Usage: hors_connexion_decoration.sh BUILD_DIR SOURCE_DIR
source "$(dirname "$0")/../environnement/debut_script.sh" "$@"
source "$ENV/pilote.sh"
command -v gio >/dev/null || echec "gio est introuvable (paquet libglib2.0-bin)"
[ -x /usr/libexec/gvfsd-metadata ] || echec "gvfsd-metadata est introuvable (paquet gvfs-daemons)"
T=$(mktemp -d "$VELTO_ESPACE/decoration.XXXXXX")
trap 'rm -rf "$T"' EXIT
mkdir -p "$T/maison" "$T/dossier"

# The bus starts the gvfs daemons with the folders that trousseau.sh sets.
export VELTO_MAISON="$T/maison" HOME="$T/maison" XDG_DATA_HOME="$T/maison/.local/share"
dbus-run-session -- bash -c '
  set -euo pipefail
  source "$0/pilote.sh"
  source "$0/trousseau.sh"
  VELTO_TROUSSEAU=gnome bash "$0/gtest_pairs.sh" "$1" "DecorationGio.*:PairesTrousseau.*"
  # The store the cases wrote to is the one gio reads outside them.
  gio set "$2/dossier" metadata::custom-icon file:///x/dossier-veltosuite.png
  gio info -a metadata::custom-icon "$2/dossier" | grep -qx "  metadata::custom-icon: file:///x/dossier-veltosuite.png" \
    || echec "gio ne relit pas l’icône posée"
  [ -n "$(ls -A "$XDG_DATA_HOME/gvfs-metadata")" ] || echec "aucune métadonnée gvfs sous $XDG_DATA_HOME"
  # The daemons this bus started, to be ended with it.
  for nom in org.gtk.vfs.Metadata org.gtk.vfs.Daemon; do
    gdbus call --session --dest org.freedesktop.DBus --object-path /org/freedesktop/DBus \
      --method org.freedesktop.DBus.GetConnectionUnixProcessID "$nom" 2>/dev/null \
      | sed -n "s/^(uint32 \([0-9]*\),)$/\1/p" || true
  done > "$2/demons"
  [ -s "$2/demons" ] || echec "aucun démon gvfs sur le bus"
' "$ENV" "$TESTS" "$T" 2>"$T/bus.log" || { cat "$T/bus.log" >&2; echec "les cas de la décoration"; }
for pid in $(cat "$T/demons"); do
  kill "$pid" 2>/dev/null || true
  attendre "le démon gvfs $pid ne s’arrête pas" bash -c "! kill -0 $pid"
done
echo "== ok"
