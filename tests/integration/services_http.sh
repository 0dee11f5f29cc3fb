#!/usr/bin/env bash
# HTTP for the interface against our local HTTPS server: exact status, headers
# and body, compressed bodies, redirects checked hop by hop.
# Usage: services_http.sh BUILD_DIR SOURCE_DIR
source "$(dirname "$0")/../environnement/debut_script.sh" "$@"
source "$ENV/attente.sh"
d=$(mktemp -d "${VELTO_ESPACE:-/tmp}/https.XXXXXX")
bash "$ENV/certificat.sh" "$BUILD" "$d/serveur" \
  api.velto.test velto.test cloud.nuage.test nuage.test courriel.test imap.ancien.test
/usr/bin/python3 "$ENV/serveur_https.py" "$d/serveur.pem" "$d/serveur.key" 443 8443 &
pid=$!
trap 'kill $pid 2>/dev/null || true; wait $pid 2>/dev/null || true; rm -rf "$d"' EXIT
jusqua port_ouvert 443 || true
jusqua port_ouvert 8443 || true
VELTO_SERVEUR_HTTPS=1 bash "$ENV/gtest_pairs.sh" "$TESTS" \
  'ServicesHttpsServeur.*' --gtest_brief=1
