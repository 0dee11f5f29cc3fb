#!/usr/bin/env bash
# Issues a server certificate signed by the build's test CA.
# Usage: certificat.sh BUILD_DIR OUT_PREFIX NAME [NAME...]
# Writes OUT_PREFIX.pem (certificate) and OUT_PREFIX.key.
set -euo pipefail
build="$1"; out="$2"; shift 2
ca="$build/essais/ca.pem"; cakey="$build/essais/ca.key"
san=$(printf 'DNS:%s,' "$@"); san="${san%,}"
openssl req -newkey rsa:2048 -nodes -keyout "$out.key" -out "$out.csr" -subj "/CN=$1" 2>/dev/null
printf 'subjectAltName=%s\nextendedKeyUsage=serverAuth\n' "$san" > "$out.ext"
# A random serial rather than the CA's serial file: scripts running side by side
# issue certificates from the same CA at once.
openssl x509 -req -in "$out.csr" -CA "$ca" -CAkey "$cakey" -set_serial "0x$(openssl rand -hex 16)" -out "$out.pem" \
  -days 2 -sha256 -extfile "$out.ext" 2>/dev/null
rm -f "$out.csr" "$out.ext"
