#!/usr/bin/env bash
# The mail copy's key against gnome-keyring, then against the python3-dbusmock
# Secret Service whose reads fail; each on a session bus of its own.
# Usage: cache_mail_trousseau.sh BUILD_DIR SOURCE_DIR (inside tests/environnement/espace.sh)
set -euo pipefail
BUILD=$(realpath "$1")
SRC=$(realpath "$2")
if [ "${VELTO_DANS_ESPACE:-}" != 1 ]; then
  exec bash "$SRC/tests/environnement/espace.sh" bash "$0" "$BUILD" "$SRC"
fi
TESTS="$BUILD/tests/velto_tests_unitaires"
T=$(mktemp -d "${VELTO_ESPACE:-/tmp}/cache-mail-trousseau.XXXXXX")
export VELTO_SOURCES="$SRC"
command -v sqlite3 >/dev/null || { echo "ÉCHEC : la commande sqlite3 manque (paquet sqlite3)" >&2; exit 1; }

bash "$SRC/tests/environnement/bus_sans_activation.sh" "$T"

echo "== gnome-keyring"
dbus-run-session -- bash -c 'source "$VELTO_SOURCES/tests/environnement/trousseau.sh"
  VELTO_TROUSSEAU=gnome bash "$VELTO_SOURCES/tests/environnement/gtest_pairs.sh" "$0" "CacheMailTrousseau.*"' "$TESTS"

echo "== fake Secret Service: lecture-echoue"
dbus-run-session --config-file="$T/bus.conf" -- bash -c '
  set -euo pipefail
  tests=$1
  /usr/bin/python3 -m dbusmock --session --template "$VELTO_SOURCES/tests/environnement/faux_secret_service.py" \
    -p "{\"mode\": \"lecture-echoue\"}" >/dev/null 2>&1 &
  faux=$!
  for _ in $(seq 100); do
    gdbus introspect --session --dest org.freedesktop.secrets --object-path /org/freedesktop/secrets >/dev/null 2>&1 && break
    sleep 0.1
  done
  rc=0
  VELTO_TROUSSEAU=faux-lecture-echoue bash "$VELTO_SOURCES/tests/environnement/gtest_pairs.sh" "$tests" \
    "CacheMailTrousseauEnPanne.*" || rc=$?
  kill $faux 2>/dev/null || true
  exit $rc' modes "$TESTS"
echo "== ok"
