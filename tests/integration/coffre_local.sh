#!/usr/bin/env bash
# The vault's local core against its real peers: the device key in
# gnome-keyring, read back with secret-tool, and the vault lock held by
# util-linux flock from another process.
# Usage: coffre_local.sh BUILD_DIR SOURCE_DIR
source "$(dirname "$0")/../environnement/debut_script.sh" "$@"
export VELTO_SOURCES="$SRC"
command -v secret-tool >/dev/null || { echo "ÉCHEC : secret-tool absent" >&2; exit 1; }
FLOCK=$(command -v flock) || { echo "ÉCHEC : flock absent" >&2; exit 1; }

echo "== gnome-keyring"
dbus-run-session -- bash -c 'source "$VELTO_SOURCES/tests/environnement/trousseau.sh"
  VELTO_TROUSSEAU=gnome bash "$VELTO_SOURCES/tests/environnement/gtest_pairs.sh" "$0" "TrousseauCoffre*"' "$TESTS"

echo "== flock"
VELTO_FLOCK="$FLOCK" bash "$SRC/tests/environnement/gtest_pairs.sh" "$TESTS" "VerrouFlock*"
echo "== ok"
