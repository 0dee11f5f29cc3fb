#!/usr/bin/env bash
# Installs the Debian packages that are missing. Idempotent: only missing
# packages are fetched, and the package lists are refreshed once.
# Usage: installer-dependances.sh [--programme]
#   without option  what the build and the whole test suite need:
#                   paquets-programme.txt, paquets.txt and paquets.d/*.txt
#   --programme     what building and running the program alone needs:
#                   paquets-programme.txt (scripts/lancer.sh)
# Installing takes root: run by another user, it asks sudo, and only when a
# package is missing.
set -euo pipefail
ici="$(cd "$(dirname "$0")" && pwd)"
listes=("$ici"/paquets-programme.txt)
case "${1:-}" in
  --programme) ;;
  "") listes+=("$ici"/paquets.txt "$ici"/paquets.d/*.txt) ;;
  *) echo "installer-dependances.sh : option inconnue « $1 » (seule --programme existe)" >&2; exit 2 ;;
esac
mapfile -t voulus < <(grep -hv '^\s*#' "${listes[@]}" 2>/dev/null | sed 's/\s//g' | grep -v '^$' | sort -u)
manquants=()
for p in "${voulus[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    manquants+=("$p")
  fi
done
[ "${#manquants[@]}" -gt 0 ] || exit 0
if [ "$(id -u)" != 0 ]; then
  if command -v sudo >/dev/null; then
    echo "Paquets Debian à installer (sudo demande votre mot de passe) : ${manquants[*]}" >&2
    exec sudo bash "$0" "$@"
  fi
  echo "installer-dependances.sh : il manque des paquets Debian, et les installer demande root (sudo est absent) :" >&2
  echo "  en root : apt-get install ${manquants[*]}" >&2
  exit 1
fi
export DEBIAN_FRONTEND=noninteractive
apt-get update -qq
# Services installed here are started by the tests themselves, never at install time.
# The guard goes away however the installation ends, and a guard the machine
# already had is left as it was.
if [ ! -e /usr/sbin/policy-rc.d ]; then
  trap 'rm -f /usr/sbin/policy-rc.d' EXIT
  printf '#!/bin/sh\nexit 101\n' > /usr/sbin/policy-rc.d && chmod 0755 /usr/sbin/policy-rc.d
fi
# Postfix asks how to configure itself: never, the tests write their own.
printf 'postfix postfix/main_mailer_type select No configuration\n' | debconf-set-selections
apt-get install -y -qq --no-install-recommends "${manquants[@]}" >/dev/null
