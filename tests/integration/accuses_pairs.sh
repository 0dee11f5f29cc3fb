#!/usr/bin/env bash
# Read receipts on the real rig: Dovecot with Postfix on 587 delivering to it
# (sent, declined, refused, found again), then with Postfix stopped (a failed
# submission leaves no keyword behind).
# Usage: accuses_pairs.sh BUILD_DIR SOURCE_DIR
source "$(dirname "$0")/../environnement/debut_script.sh" "$@"
arreter() {
  bash "$ENV/postfix.sh" arreter
  bash "$ENV/dovecot.sh" arreter
}
trap arreter EXIT
source "$ENV/trousseau.sh"
rc=0
export VELTO_DOVECOT_CONF="$VELTO_ESPACE/dovecot/dovecot.conf"

echo "== Dovecot and Postfix"
bash "$ENV/dovecot.sh" demarrer "$BUILD"
bash "$ENV/postfix.sh" demarrer "$BUILD"
VELTO_POSTFIX="$VELTO_ESPACE/postfix" bash "$ENV/gtest_pairs.sh" "$TESTS" 'AccusesPostfix.*:AccusesDovecot.*' || rc=1

echo "== Postfix stopped"
bash "$ENV/postfix.sh" arreter
VELTO_POSTFIX_ARRETE=1 bash "$ENV/gtest_pairs.sh" "$TESTS" 'AccusesSansPostfix.*' || rc=1
exit $rc
