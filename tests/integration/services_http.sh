#!/usr/bin/env bash
# HTTP for the interface against our local HTTPS server: exact status, headers
# and body, compressed bodies, redirects checked hop by hop.
# Usage: services_http.sh BUILD_DIR SOURCE_DIR (inside tests/environnement/espace.sh)
set -euo pipefail
build="$1"; src="$2"
source "$src/tests/environnement/attente.sh"
if [ "${VELTO_DANS_ESPACE:-}" != 1 ]; then
  echo "à lancer dans tests/environnement/espace.sh" >&2
  exit 1
fi
d=$(mktemp -d "${VELTO_ESPACE:-/tmp}/https.XXXXXX")
bash "$src/tests/environnement/certificat.sh" "$build" "$d/serveur" \
  api.velto.test velto.test cloud.nuage.test nuage.test courriel.test imap.ancien.test
/usr/bin/python3 "$src/tests/environnement/serveur_https.py" "$d/serveur.pem" "$d/serveur.key" 443 8443 &
pid=$!
trap 'kill $pid 2>/dev/null || true; wait $pid 2>/dev/null || true; rm -rf "$d"' EXIT
jusqua port_ouvert 443 || true
jusqua port_ouvert 8443 || true
VELTO_SERVEUR_HTTPS=1 bash "$src/tests/environnement/gtest_pairs.sh" "$build/tests/velto_tests_unitaires" \
  'ServicesHttpsServeur.*' --gtest_brief=1
