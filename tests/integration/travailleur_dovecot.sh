#!/usr/bin/env bash
# The mail copy's worker against a real Dovecot, behind
# tests/environnement/relais_imap.py in front of it (one uid's FETCH refused),
# then with Dovecot stopped.
# Usage: travailleur_dovecot.sh BUILD_DIR SOURCE_DIR (inside tests/environnement/espace.sh)
source "$(dirname "$0")/../environnement/debut_script.sh" "$@"
D="${VELTO_ESPACE:?run inside tests/environnement/espace.sh}/dovecot"
R=$(mktemp -d "$VELTO_ESPACE/relais.XXXXXX")
source "$ENV/cas_dovecot.sh"
trap arreter EXIT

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
demarrer_relais
semer_dovecot "$D/dovecot.conf" bob@courriel.test Refus 3
REGLES="$R/regles.json" lancer 'TravailleurRelais.*' || rc=1

echo "== Dovecot stopped"
kill "$relais"; wait "$relais" 2>/dev/null || true; relais=""
bash "$ENV/dovecot.sh" arreter
lancer 'TravailleurArrete.*' || rc=1
exit $rc
