#!/usr/bin/env bash
# The updater against a local update host: maj.velto.test:443 with a certificate
# of the test CA, trusted only through SSL_CERT_FILE.
# Usage: plugins_mise_a_jour.sh BUILD_DIR SOURCE_DIR
source "$(dirname "$0")/../environnement/debut_script.sh" "$@"
source "$ENV/attente.sh"
D="$VELTO_ESPACE/maj"
rm -rf "$D"; mkdir -p "$D/servi"
bash "$ENV/certificat.sh" "$BUILD" "$D/srv" maj.velto.test
/usr/bin/python3 "$ENV/faux_serveur_https.py" "$D/servi" "$D/srv.pem" "$D/srv.key" "$D/pret" &
serveur=$!
trap 'kill $serveur 2>/dev/null || true' EXIT
jusqua test -e "$D/pret" || true
[ -e "$D/pret" ] || { echo "le serveur de mises à jour ne démarre pas"; exit 1; }
VELTO_MAJ_SERVI="$D/servi" SSL_CERT_FILE="$BUILD/essais/ca.pem" \
  bash "$ENV/gtest_pairs.sh" "$TESTS" 'MiseAJourReseau.*' \
  --gtest_also_run_disabled_tests
