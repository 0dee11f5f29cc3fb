#!/usr/bin/env bash
# The new-mail watcher against a real Dovecot and the keyring, with a
# python3-dbusmock notification server on a session bus that activates
# nothing, then with no notification server on it.
# Usage: alertes_dovecot.sh BUILD_DIR SOURCE_DIR (inside tests/environnement/espace.sh)
set -euo pipefail
BUILD=$(realpath "$1")
SRC=$(realpath "$2")
TESTS="$BUILD/tests/velto_tests_unitaires"
ENV="$SRC/tests/environnement"
: "${VELTO_ESPACE:?run inside tests/environnement/espace.sh}"
T=$(mktemp -d "$VELTO_ESPACE/alertes.XXXXXX")
trap 'bash "$ENV/dovecot.sh" arreter || true' EXIT

bash "$ENV/dovecot.sh" demarrer "$BUILD"
bash "$ENV/bus_sans_activation.sh" "$T"
export VELTO_DOVECOT_CONF="$VELTO_ESPACE/dovecot/dovecot.conf" VELTO_ENV="$ENV" TESTS
dbus-run-session --config-file="$T/bus.conf" -- bash -c '
  source "$VELTO_ENV/trousseau.sh"
  bash "$VELTO_ENV/gtest_pairs.sh" "$TESTS" "AlertesDovecot.*:AlertesPairs.*:AlertesSansServeur.*"'
