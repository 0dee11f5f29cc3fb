#!/usr/bin/env bash
# Inside the test environment only: the system trust store, which WebKit reads,
# becomes the system's bundle plus the build's test CA, by a bind mount over
# /etc/ssl/certs/ca-certificates.crt in this mount namespace.
# Usage: ca_systeme.sh BUILD_DIR
set -euo pipefail
: "${VELTO_ESPACE:?run inside tests/environnement/espace.sh}"
paquet="$VELTO_ESPACE/ca-certificates.crt"
cat /etc/ssl/certs/ca-certificates.crt "$1/essais/ca.pem" > "$paquet"
mount --bind "$paquet" /etc/ssl/certs/ca-certificates.crt
