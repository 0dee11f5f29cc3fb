#!/usr/bin/env bash
# The interface's HTTP facility against a local HTTPS host (cloud.nuage.test and
# api.velto.test on 127.0.0.1:443), trusted through the compiled-in roots.
set -euo pipefail
build="$1"; sources="$2"
source "$sources/tests/environnement/attente.sh"
: "${VELTO_ESPACE:?run inside tests/environnement/espace.sh}"
D="$VELTO_ESPACE/http"
rm -rf "$D"; mkdir -p "$D/servi"
echo bonjour > "$D/servi/fichier.txt"
bash "$sources/tests/environnement/certificat.sh" "$build" "$D/srv" cloud.nuage.test api.velto.test
/usr/bin/python3 "$sources/tests/environnement/faux_serveur_https.py" "$D/servi" "$D/srv.pem" "$D/srv.key" "$D/pret" &
serveur=$!
trap 'kill $serveur 2>/dev/null || true' EXIT
jusqua test -e "$D/pret" || true
[ -e "$D/pret" ] || { echo "le serveur HTTPS ne démarre pas"; exit 1; }
env -u SSL_CERT_FILE -u SSL_CERT_DIR VELTO_HTTPS_ESSAI=1 \
  bash "$sources/tests/environnement/gtest_pairs.sh" "$build/tests/velto_tests_unitaires" 'PluginHttpReseau.*'
