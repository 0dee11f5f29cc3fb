#!/usr/bin/env bash
# Starts or stops the cloud test double (faux_nuage.py) on 443 of
# cloud.nuage.test inside the test environment (tests/environnement/espace.sh),
# with a certificate of the test CA. Its folder is $VELTO_ESPACE/faux-nuage
# (pid, stderr in serveur.log); its control surface is
# https://cloud.nuage.test/_controle/.
# Usage: faux_nuage.sh demarrer BUILD_DIR | faux_nuage.sh arreter
set -euo pipefail
ici="$(cd "$(dirname "$0")" && pwd)"
source "$ici/attente.sh"
: "${VELTO_ESPACE:?run inside tests/environnement/espace.sh}"
N="$VELTO_ESPACE/faux-nuage"
arreter() {
  if [ -f "$N/pid" ]; then
    kill "$(cat "$N/pid")" 2>/dev/null || true
    rm -f "$N/pid"
  fi
}
case "$1" in
demarrer)
  arreter
  rm -rf "$N"; mkdir -p "$N"
  bash "$ici/certificat.sh" "$2" "$N/srv" cloud.nuage.test nuage.test docs.nuage.test
  python3 "$ici/faux_nuage.py" "$N/srv.pem" "$N/srv.key" "$N/pret" 2>>"$N/serveur.log" &
  echo $! > "$N/pid"
  jusqua test -e "$N/pret" || true
  if [ ! -e "$N/pret" ]; then
    echo "faux_nuage.sh : le double du Cloud ne démarre pas" >&2; cat "$N/serveur.log" >&2; arreter; exit 1
  fi
  ;;
arreter)
  arreter
  ;;
esac
