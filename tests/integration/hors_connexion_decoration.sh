#!/usr/bin/env bash
# The offline folder decoration with the real gio: the gvfs daemons on a
# session bus of their own keep the custom icons; the cases read them back
# through gio, and the script checks the last one with gio itself.
# Usage: hors_connexion_decoration.sh BUILD_DIR SOURCE_DIR
set -euo pipefail
BUILD=$(realpath "$1")
SRC=$(realpath "$2")
if [ "${VELTO_DANS_ESPACE:-}" != 1 ]; then
  exec bash "$SRC/tests/environnement/espace.sh" bash "$0" "$BUILD" "$SRC"
fi
TESTS="$BUILD/tests/velto_tests_unitaires"
ENV="$SRC/tests/environnement"
source "$ENV/pilote.sh"
command -v gio >/dev/null || echec "gio est introuvable (paquet libglib2.0-bin)"
[ -x /usr/libexec/gvfsd-metadata ] || echec "gvfsd-metadata est introuvable (paquet gvfs-daemons)"
T=$(mktemp -d "$VELTO_ESPACE/decoration.XXXXXX")
trap 'rm -rf "$T"' EXIT
mkdir -p "$T/maison" "$T/donnees" "$T/dossier"

HOME="$T/maison" XDG_DATA_HOME="$T/donnees" dbus-run-session -- bash -c '
  set -euo pipefail
  source "$0/pilote.sh"
  bash "$0/gtest_pairs.sh" "$1" "DecorationGio.*"
  # The store the cases wrote to is the one gio reads outside them.
  gio set "$2/dossier" metadata::custom-icon file:///x/dossier-veltosuite.png
  gio info -a metadata::custom-icon "$2/dossier" | grep -qx "  metadata::custom-icon: file:///x/dossier-veltosuite.png" \
    || echec "gio ne relit pas l’icône posée"
  [ -n "$(ls -A "$XDG_DATA_HOME/gvfs-metadata")" ] || echec "aucune métadonnée gvfs sous $XDG_DATA_HOME"
' "$ENV" "$TESTS" "$T" 2>"$T/bus.log" || { cat "$T/bus.log" >&2; echec "les cas de la décoration"; }
echo "== ok"
