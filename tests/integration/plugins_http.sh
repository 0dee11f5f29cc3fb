#!/usr/bin/env bash
# The interface's HTTP facility against a local HTTPS host (cloud.nuage.test and
# api.velto.test on 127.0.0.1:443), trusted through the compiled-in roots.
# Usage: plugins_http.sh BUILD_DIR SOURCE_DIR
source "$(dirname "$0")/../environnement/debut_script.sh" "$@"
source "$ENV/attente.sh"
D="$VELTO_ESPACE/http"
rm -rf "$D"; mkdir -p "$D/servi"
echo bonjour > "$D/servi/fichier.txt"
bash "$ENV/certificat.sh" "$BUILD" "$D/srv" cloud.nuage.test api.velto.test
/usr/bin/python3 "$ENV/faux_serveur_https.py" "$D/servi" "$D/srv.pem" "$D/srv.key" "$D/pret" &
serveur=$!
trap 'kill $serveur 2>/dev/null || true' EXIT
jusqua test -e "$D/pret" || true
[ -e "$D/pret" ] || { echo "le serveur HTTPS ne démarre pas"; exit 1; }
env -u SSL_CERT_FILE -u SSL_CERT_DIR VELTO_HTTPS_ESSAI=1 VELTO_HTTPS_SERVI="$D/servi" \
  bash "$ENV/gtest_pairs.sh" "$TESTS" 'PluginHttpReseau.*'
