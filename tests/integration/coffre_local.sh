#!/usr/bin/env bash
# The vault's local core against its real peers: the device key in
# gnome-keyring, read back with secret-tool, and the vault lock held by
# util-linux flock from another process.
# Usage: coffre_local.sh BUILD_DIR SOURCE_DIR
set -euo pipefail
BUILD=$(realpath "$1")
SRC=$(realpath "$2")
if [ "${VELTO_DANS_ESPACE:-}" != 1 ]; then
  exec bash "$SRC/tests/environnement/espace.sh" bash "$0" "$BUILD" "$SRC"
fi
TESTS="$BUILD/tests/velto_tests_unitaires"
export VELTO_SOURCES="$SRC"
command -v secret-tool >/dev/null || { echo "ÉCHEC : secret-tool absent" >&2; exit 1; }
FLOCK=$(command -v flock) || { echo "ÉCHEC : flock absent" >&2; exit 1; }

echo "== gnome-keyring"
dbus-run-session -- bash -c 'source "$VELTO_SOURCES/tests/environnement/trousseau.sh"
  VELTO_TROUSSEAU=gnome bash "$VELTO_SOURCES/tests/environnement/gtest_pairs.sh" "$0" "TrousseauCoffre*"' "$TESTS"

echo "== flock"
VELTO_FLOCK="$FLOCK" bash "$SRC/tests/environnement/gtest_pairs.sh" "$TESTS" "VerrouFlock*"
echo "== ok"
