#!/usr/bin/env bash
# The mail copy's worker against a real Dovecot, behind
# tests/environnement/relais_imap.py in front of it (one uid's FETCH refused),
# then with Dovecot stopped.
# Usage: travailleur_dovecot.sh BUILD_DIR SOURCE_DIR (inside tests/environnement/espace.sh)
set -euo pipefail
BUILD=$(realpath "$1")
SRC=$(realpath "$2")
TESTS="$BUILD/tests/velto_tests_unitaires"
ENV="$SRC/tests/environnement"
D="${VELTO_ESPACE:?run inside tests/environnement/espace.sh}/dovecot"
R=$(mktemp -d "$VELTO_ESPACE/relais.XXXXXX")
source "$ENV/semer_dovecot.sh"
relais=""
arreter() {
  [ -n "$relais" ] && kill "$relais" 2>/dev/null || true
  bash "$ENV/dovecot.sh" arreter || true
}
trap arreter EXIT

lancer() {  # FILTER
  rm -f "$D"/rawlog/*
  (
    source "$ENV/trousseau.sh"
    VELTO_DOVECOT_CONF="$D/dovecot.conf" VELTO_RELAIS_REGLES="${REGLES:-}" VELTO_RELAIS_JOURNAL="$R/journal" \
      bash "$ENV/gtest_pairs.sh" "$TESTS" "$1"
  )
}

rc=0
echo "== Dovecot"
bash "$ENV/dovecot.sh" demarrer "$BUILD"
semer_dovecot "$D/dovecot.conf" alice@courriel.test INBOX 30
semer_dovecot "$D/dovecot.conf" alice@courriel.test Archives 5
semer_dovecot "$D/dovecot.conf" alice@courriel.test Trash 2
semer_dovecot "$D/dovecot.conf" alice@courriel.test Junk 1
semer_dovecot "$D/dovecot.conf" bob@courriel.test Lot 470
lancer 'TravailleurDovecot.*' || rc=1

echo "== Dovecot behind the relay"
printf 'ssl = yes\n' > "$R/dovecot-relais.conf"
VELTO_DOVECOT_RELAIS=10143 bash "$ENV/dovecot.sh" demarrer "$BUILD" "$R/dovecot-relais.conf"
bash "$ENV/certificat.sh" "$BUILD" "$R/srv" mail.courriel.test
echo '{}' > "$R/regles.json"
python3 "$ENV/relais_imap.py" "$R/srv.pem" "$R/srv.key" 10143 "$R/regles.json" "$R/journal" > "$R/relais.log" 2>&1 &
relais=$!
for _ in $(seq 50); do grep -q pret "$R/relais.log" 2>/dev/null && break; sleep 0.1; done
semer_dovecot "$D/dovecot.conf" bob@courriel.test Refus 3
REGLES="$R/regles.json" lancer 'TravailleurRelais.*' || rc=1

echo "== Dovecot stopped"
kill "$relais"; wait "$relais" 2>/dev/null || true; relais=""
bash "$ENV/dovecot.sh" arreter
lancer 'TravailleurArrete.*' || rc=1
exit $rc
