#!/usr/bin/env bash
# The updater against a local update host: maj.velto.test:443 with a certificate
# of the test CA, trusted only through SSL_CERT_FILE.
set -euo pipefail
build="$1"; sources="$2"
source "$sources/tests/environnement/attente.sh"
: "${VELTO_ESPACE:?run inside tests/environnement/espace.sh}"
D="$VELTO_ESPACE/maj"
rm -rf "$D"; mkdir -p "$D/servi"
bash "$sources/tests/environnement/certificat.sh" "$build" "$D/srv" maj.velto.test
/usr/bin/python3 "$sources/tests/environnement/faux_serveur_https.py" "$D/servi" "$D/srv.pem" "$D/srv.key" "$D/pret" &
serveur=$!
trap 'kill $serveur 2>/dev/null || true' EXIT
jusqua test -e "$D/pret" || true
[ -e "$D/pret" ] || { echo "le serveur de mises à jour ne démarre pas"; exit 1; }
VELTO_MAJ_SERVI="$D/servi" SSL_CERT_FILE="$build/essais/ca.pem" \
  bash "$sources/tests/environnement/gtest_pairs.sh" "$build/tests/velto_tests_unitaires" 'MiseAJourReseau.*' \
  --gtest_also_run_disabled_tests
