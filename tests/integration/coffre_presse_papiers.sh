#!/usr/bin/env bash
# The vault's clipboard guard on the X clipboard of Xvfb, with xclip as the
# other application, and the imported file moved to the trash by the real gio
# under each case's own XDG_DATA_HOME.
# Usage: coffre_presse_papiers.sh BUILD_DIR SOURCE_DIR
source "$(dirname "$0")/../environnement/debut_script.sh" "$@"
command -v xclip >/dev/null || { echo "ÉCHEC : xclip absent" >&2; exit 1; }
command -v gio >/dev/null || { echo "ÉCHEC : gio absent" >&2; exit 1; }
[ -n "${DISPLAY:-}" ] || { echo "ÉCHEC : pas d’affichage X" >&2; exit 1; }

echo "== presse-papiers (Xvfb, xclip)"
bash "$SRC/tests/environnement/gtest_pairs.sh" "$BUILD/tests/velto_tests_pairs_gui" "PressePapiersXclip.*"

echo "== corbeille (gio)"
bash "$SRC/tests/environnement/gtest_pairs.sh" "$TESTS" "ImportCorbeilleGio.*"
echo "== ok"
