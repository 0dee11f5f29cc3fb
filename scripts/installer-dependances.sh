#!/usr/bin/env bash
# Installs every Debian package the build and the tests need. Idempotent: only
# missing packages are fetched, and the package lists are refreshed once.
set -euo pipefail
ici="$(cd "$(dirname "$0")" && pwd)"
mapfile -t voulus < <(grep -hv '^\s*#' "$ici"/paquets.txt "$ici"/paquets.d/*.txt 2>/dev/null | sed 's/\s//g' | grep -v '^$' | sort -u)
manquants=()
for p in "${voulus[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    manquants+=("$p")
  fi
done
if [ "${#manquants[@]}" -gt 0 ]; then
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
fi
