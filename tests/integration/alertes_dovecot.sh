#!/usr/bin/env bash
# The new-mail watcher against a real Dovecot and the keyring, with a
# python3-dbusmock notification server on the session bus, then with none.
# Usage: alertes_dovecot.sh BUILD_DIR SOURCE_DIR (inside tests/environnement/espace.sh)
source "$(dirname "$0")/../environnement/debut_script.sh" "$@"
: "${VELTO_ESPACE:?run inside tests/environnement/espace.sh}"
trap 'bash "$ENV/dovecot.sh" arreter || true' EXIT

bash "$ENV/dovecot.sh" demarrer "$BUILD"
source "$ENV/trousseau.sh"
# The session bus of the environment can start no notification server: the
# cases without one see that nothing owns or can activate its name.
gdbus call --session --dest org.freedesktop.DBus --object-path /org/freedesktop/DBus \
  --method org.freedesktop.DBus.ListActivatableNames | grep -qv "'org.freedesktop.Notifications'" \
  || { echo "ÉCHEC : un serveur de notifications peut démarrer sur ce bus" >&2; exit 1; }
VELTO_DOVECOT_CONF="$VELTO_ESPACE/dovecot/dovecot.conf" \
  bash "$ENV/gtest_pairs.sh" "$TESTS" "AlertesDovecot.*:AlertesPairs.*:AlertesSansServeur.*"
