#!/usr/bin/env bash
# Signing in and out logs out the IMAP sessions kept in the reserve: a real
# Dovecot, gnome-keyring on a session bus of its own, and the account commands.
# Usage: comptes_sessions.sh BUILD_DIR SOURCE_DIR (inside tests/environnement/espace.sh)
source "$(dirname "$0")/../environnement/debut_script.sh" "$@"
D="${VELTO_ESPACE:?run inside tests/environnement/espace.sh}/dovecot"

bash "$SRC/tests/environnement/dovecot.sh" demarrer "$BUILD"
trap 'bash "$SRC/tests/environnement/dovecot.sh" arreter || true' EXIT
dbus-run-session -- bash -c 'source "$0/tests/environnement/trousseau.sh"
  VELTO_TROUSSEAU=gnome VELTO_DOVECOT_CONF="$1" bash "$0/tests/environnement/gtest_pairs.sh" "$2" "SessionsOubliees.*"' \
  "$SRC" "$D/dovecot.conf" "$TESTS"
