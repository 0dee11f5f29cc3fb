#!/usr/bin/env bash
# The keyring against real and fake Secret Services, each on a bus of its own:
# gnome-keyring, a bus without any Secret Service (and without activation),
# and the python3-dbusmock fake in each of its failure modes, the last one a
# keyring that never answers, met from a worker and from the real window.
# Usage: comptes_trousseau.sh BUILD_DIR SOURCE_DIR (inside tests/environnement/espace.sh)
source "$(dirname "$0")/../environnement/debut_script.sh" "$@"
GUI="$BUILD/tests/velto_tests_pairs_gui"
T=$(mktemp -d "${VELTO_ESPACE:-/tmp}/comptes-trousseau.XXXXXX")
export VELTO_SOURCES="$SRC"

# The environment's session bus that activates nothing: no .service file can start gnome-keyring.
export VELTO_BUS_CONF="$VELTO_ESPACE/bus/sans-activation.conf"

echo "== gnome-keyring"
dbus-run-session -- bash -c 'source "$VELTO_SOURCES/tests/environnement/trousseau.sh"
  VELTO_TROUSSEAU=gnome bash "$VELTO_SOURCES/tests/environnement/gtest_pairs.sh" "$0" \
    "TrousseauGnome*:TrousseauComptes*:CacheMailTrousseau.*:-TrousseauComptes.Jumelage*"' "$TESTS"

echo "== no Secret Service"
dbus-run-session --config-file="$VELTO_BUS_CONF" -- env VELTO_TROUSSEAU=absent \
  bash "$SRC/tests/environnement/gtest_pairs.sh" "$TESTS" "TrousseauAbsent*"

echo "== no session bus"
env -u DBUS_SESSION_BUS_ADDRESS -u DISPLAY VELTO_TROUSSEAU=sans-bus bash "$SRC/tests/environnement/gtest_pairs.sh" "$TESTS" "TrousseauAbsent*"

for mode in sans-defaut creation-echoue second-echoue defaut-present muet lecture-echoue schema-garde; do
  echo "== fake Secret Service: $mode"
  dbus-run-session --config-file="$VELTO_BUS_CONF" -- bash -c '
    set -euo pipefail
    mode=$1; tests=$2; gui=$3
    /usr/bin/python3 -m dbusmock --session --template "$VELTO_SOURCES/tests/environnement/faux_secret_service.py" \
      -p "{\"mode\": \"$mode\"}" >/dev/null 2>&1 &
    faux=$!
    source "$VELTO_SOURCES/tests/environnement/attente.sh"
    jusqua gdbus introspect --session --dest org.freedesktop.secrets --object-path /org/freedesktop/secrets || true
    rc=0
    if [ "$mode" = muet ]; then
      VELTO_TROUSSEAU=faux-muet bash "$VELTO_SOURCES/tests/environnement/gtest_pairs.sh" "$tests" "TrousseauMuet*" || rc=$?
      VELTO_TROUSSEAU=faux-muet bash "$VELTO_SOURCES/tests/environnement/gtest_pairs.sh" "$gui" "TrousseauMuet*" || rc=$?
      kill $faux 2>/dev/null || true
      exit $rc
    fi
    filtre="TrousseauFaux*"
    [ "$mode" = lecture-echoue ] && filtre="CacheMailTrousseauEnPanne*"
    [ "$mode" = schema-garde ] && filtre="TrousseauSchemaGarde*"
    VELTO_TROUSSEAU="faux-$mode" bash "$VELTO_SOURCES/tests/environnement/gtest_pairs.sh" "$tests" "$filtre" || rc=$?
    creations=$(gdbus call --session --dest org.freedesktop.secrets --object-path /org/freedesktop/secrets \
      --method org.freedesktop.DBus.Mock.GetMethodCalls CreateCollection | { grep -o "Connexion" || true; } | wc -l)
    case $mode in
      sans-defaut|second-echoue) attendu=1 ;;  # once, even for the second store
      creation-echoue) attendu=1 ;;
      defaut-present|lecture-echoue|schema-garde) attendu=0 ;;
    esac
    if [ "$creations" != "$attendu" ]; then echo "CreateCollection called $creations times, expected $attendu"; rc=1; fi
    kill $faux 2>/dev/null || true
    exit $rc' modes "$mode" "$TESTS" "$GUI"
done
echo "== ok"
