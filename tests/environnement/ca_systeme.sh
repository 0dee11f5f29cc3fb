#!/usr/bin/env bash
# Inside the test environment only: the system trust store, which WebKit and Qt
# read, becomes the system's plus the build's test CA, by a bind mount of a copy
# of /etc/ssl/certs (bundle and hashed names) in this mount namespace.
# Usage: ca_systeme.sh BUILD_DIR
set -euo pipefail
: "${VELTO_ESPACE:?run inside tests/environnement/espace.sh}"
certs="$VELTO_ESPACE/certs-systeme"
rm -rf "$certs"; mkdir -p "$certs"
cp -a /etc/ssl/certs/. "$certs/"
cat /etc/ssl/certs/ca-certificates.crt "$1/essais/ca.pem" > "$certs/ca-certificates.crt"
cp "$1/essais/ca.pem" "$certs/velto-essais.pem"
h=$(openssl x509 -hash -noout -in "$1/essais/ca.pem"); i=0
while [ -e "$certs/$h.$i" ]; do i=$((i + 1)); done
ln -s velto-essais.pem "$certs/$h.$i"
mount --bind "$certs" /etc/ssl/certs
