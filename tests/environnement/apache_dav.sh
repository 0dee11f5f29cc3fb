#!/usr/bin/env bash
# Starts or stops Debian's Apache with mod_dav as a generic WebDAV peer, inside
# the test environment (tests/environnement/espace.sh): HTTPS on 8443 of
# cloud.nuage.test with a certificate of the test CA, alice (secret-alice) and
# bob (secret-bob) under HTTP Basic, each one's
# /remote.php/dav/files/{user}/ served from $VELTO_ESPACE/apache/donnees/{user},
# /remote.php/dav/uploads/{user}/ from $VELTO_ESPACE/apache/envois/{user} as plain
# WebDAV. No trash bin, no assembly of chunked uploads, no OCS: those URLs answer 404 or 405. Its access
# log, $VELTO_ESPACE/apache/acces.log, has one line per request:
# METHOD PATH STATUS "If-Match" "If-None-Match" "Destination" "ETag answered".
# Usage: apache_dav.sh demarrer BUILD_DIR | apache_dav.sh arreter
set -euo pipefail
ici="$(cd "$(dirname "$0")" && pwd)"
source "$ici/attente.sh"
: "${VELTO_ESPACE:?run inside tests/environnement/espace.sh}"
A="$VELTO_ESPACE/apache"
M=/usr/lib/apache2/modules
arreter() {
  if [ -f "$A/httpd.pid" ]; then
    local pid; pid=$(cat "$A/httpd.pid")
    kill "$pid" 2>/dev/null || true
    jusqua eval "! kill -0 $pid" || true
  fi
}
case "$1" in
demarrer)
  arreter
  rm -rf "$A"; mkdir -p "$A/donnees/alice" "$A/donnees/bob" "$A/verrous" "$A/vide"
  mkdir -p "$A/envois/alice" "$A/envois/bob"
  chmod 0755 "$A"
  chown -R nobody:nogroup "$A/donnees" "$A/verrous"
  chown -R nobody:nogroup "$A/envois"
  bash "$ici/certificat.sh" "$2" "$A/srv" cloud.nuage.test
  htpasswd -bcB "$A/utilisateurs" alice secret-alice 2>/dev/null
  htpasswd -bB "$A/utilisateurs" bob secret-bob 2>/dev/null
  chmod 0644 "$A/utilisateurs" "$A/srv.key"
  {
    for m in mpm_event authn_core authn_file authz_core authz_user auth_basic alias socache_shmcb ssl dav dav_fs; do
      echo "LoadModule ${m}_module $M/mod_$m.so"
    done
    cat <<CONF
ServerRoot "$A"
ServerName cloud.nuage.test
PidFile "$A/httpd.pid"
Mutex file:$A
DefaultRuntimeDir "$A"
User nobody
Group nogroup
Listen 127.0.0.1:8443
ErrorLog "$A/erreurs.log"
LogLevel warn
LogFormat "%m %U %>s \"%{If-Match}i\" \"%{If-None-Match}i\" \"%{Destination}i\" \"%{ETag}o\"" dav
CustomLog "$A/acces.log" dav
DocumentRoot "$A/vide"
DavLockDB "$A/verrous/dav"
SSLEngine on
SSLCertificateFile "$A/srv.pem"
SSLCertificateKeyFile "$A/srv.key"
SSLSessionCache "shmcb:$A/ssl_cache(512000)"
<Directory />
  AllowOverride None
  Require all denied
</Directory>
<Directory "$A/vide">
  Require all granted
</Directory>
CONF
    # Each user's files, and the chunked-upload tree as plain WebDAV (no assembly).
    for u in alice bob; do
      for arbre in files:donnees uploads:envois; do
        cat <<CONF
Alias /remote.php/dav/${arbre%%:*}/$u "$A/${arbre#*:}/$u"
<Directory "$A/${arbre#*:}/$u">
  Dav On
  AuthType Basic
  AuthName "VeltoSuite essais"
  AuthBasicProvider file
  AuthUserFile "$A/utilisateurs"
  Require user $u
  Options None
</Directory>
CONF
      done
    done
  } > "$A/httpd.conf"
  if ! apache2 -f "$A/httpd.conf" -k start 2>"$A/demarrage.log"; then
    echo "apache_dav.sh : Apache ne démarre pas" >&2; cat "$A/demarrage.log" "$A/erreurs.log" >&2 || true; exit 1
  fi
  jusqua port_ouvert 8443 || true
  if ! (exec 3<>/dev/tcp/127.0.0.1/8443) 2>/dev/null; then
    echo "apache_dav.sh : Apache n’écoute pas sur 8443" >&2; cat "$A/erreurs.log" >&2 || true; exit 1
  fi
  ;;
arreter)
  arreter
  ;;
esac
