#!/usr/bin/env bash
# The vault's clipboard guard on the X clipboard of Xvfb, with xclip as the
# other application, and the imported file moved to the trash by the real gio
# under each case's own XDG_DATA_HOME.
# Usage: coffre_presse_papiers.sh BUILD_DIR SOURCE_DIR
set -euo pipefail
BUILD=$(realpath "$1")
SRC=$(realpath "$2")
if [ "${VELTO_DANS_ESPACE:-}" != 1 ]; then
  exec bash "$SRC/tests/environnement/espace.sh" bash "$0" "$BUILD" "$SRC"
fi
command -v xclip >/dev/null || { echo "ÉCHEC : xclip absent" >&2; exit 1; }
command -v gio >/dev/null || { echo "ÉCHEC : gio absent" >&2; exit 1; }
[ -n "${DISPLAY:-}" ] || { echo "ÉCHEC : pas d’affichage X" >&2; exit 1; }

echo "== presse-papiers (Xvfb, xclip)"
bash "$SRC/tests/environnement/gtest_pairs.sh" "$BUILD/tests/velto_tests_gui" "PressePapiersXclip.*"

echo "== corbeille (gio)"
bash "$SRC/tests/environnement/gtest_pairs.sh" "$BUILD/tests/velto_tests_unitaires" "ImportCorbeilleGio.*"
echo "== ok"
