#!/usr/bin/env bash
# The run command (scripts/lancer.sh) on a copy of the scripts, with the
# package tools, cmake and ninja replaced by stand-ins that record their calls
# and the program by one that says who runs it. Without a display, and with a
# display that no server answers, it says so in French within seconds and
# calls nothing; with the test environment's X server, it installs for the
# program alone, builds without tests or benchmarks, and runs the program;
# run as root for a sudo user, it runs the program as that user.
source "$2/tests/environnement/debut_script.sh"
source "$ENV/pilote.sh"

T=$(mktemp -d /tmp/velto-lancer.XXXXXX)
trap 'rm -rf "$T"' EXIT
# The sudo user's program must reach its stand-in.
chmod 0755 "$T"
D=$T/depot
mkdir -p "$D/build/application" "$T/outils"
cp -r "$SRC/scripts" "$D/scripts"
appels=$T/appels
for outil in cmake ninja apt-get sudo; do
  printf '#!/bin/sh\necho "%s $*" >> "%s"\n' "$outil" "$appels" > "$T/outils/$outil"
done
# Every package counts as installed.
printf '#!/bin/sh\necho "dpkg-query $*" >> "%s"\nprintf "install ok installed"\n' "$appels" > "$T/outils/dpkg-query"
printf '#!/bin/sh\necho "programme $(id -un) HOME=$HOME $*"\n' > "$D/build/application/veltosuite"
chmod 0755 "$T/outils"/* "$D/build/application/veltosuite"
export PATH="$T/outils:$PATH"

# lancer ENV… : runs the copy's lancer.sh with ENV; its output in $T/sortie, its status in $statut.
lancer() {
  rm -f "$appels"
  local debut=$SECONDS
  set +e
  env -u SUDO_USER -u SUDO_UID "$@" timeout 60 bash "$D/scripts/lancer.sh" --essai >"$T/sortie" 2>&1
  statut=$?
  set -e
  duree=$((SECONDS - debut))
}

echo "== without a display, and with a display nobody answers"
while IFS='|' read -r cas env attendu; do
  # shellcheck disable=SC2086
  lancer -u DISPLAY -u WAYLAND_DISPLAY $env
  [ "$statut" = 1 ] || echec "$cas : statut $statut ($(cat "$T/sortie"))"
  [ "$duree" -le 5 ] || echec "$cas : $duree s"
  [ ! -e "$appels" ] || echec "$cas : appels avant le refus : $(cat "$appels")"
  grep -qF "$attendu" "$T/sortie" || echec "$cas : « $(cat "$T/sortie") »"
  grep -qF 'Xvfb :99 & DISPLAY=:99 bash scripts/lancer.sh' "$T/sortie" || echec "$cas : pas de moyen d’avoir un affichage"
done <<LISTE
aucun affichage||il lui faut une session graphique (X11 ou Wayland)
serveur X absent|DISPLAY=:57|(DISPLAY=:57) : aucun serveur d’affichage n’y écoute.
Wayland absent|WAYLAND_DISPLAY=wayland-57 XDG_RUNTIME_DIR=$T|(WAYLAND_DISPLAY=wayland-57) : aucun serveur d’affichage n’y écoute.
LISTE

echo "== with the test environment's X server"
lancer DISPLAY="$DISPLAY"
[ "$statut" = 0 ] || echec "statut $statut : $(cat "$T/sortie")"
grep -q '^dpkg-query ' "$appels" || echec "les paquets ne sont pas vérifiés"
! grep -q '^\(apt-get\|sudo\) ' "$appels" || echec "installation alors que rien ne manque : $(cat "$appels")"
# Only the program's list is asked for: no test peer.
! grep -q '^dpkg-query .* \(dovecot-imapd\|postfix\|apache2\|googletest\)$' "$appels" \
  || echec "des paquets des tests sont demandés : $(grep -c '^dpkg-query' "$appels") paquets"
grep -q '^dpkg-query .* libwebkit2gtk-4.1-dev$' "$appels" || echec "les paquets du programme ne sont pas demandés"
grep -q "^cmake -S $D -B build/application .*-DVELTO_TESTS=OFF -DVELTO_BANCS=OFF" "$appels" \
  || echec "construction : $(grep '^cmake' "$appels")"
grep -qx 'ninja -C build/application' "$appels" || echec "ninja : $(grep '^ninja' "$appels")"
grep -qx "programme root HOME=$HOME --essai" "$T/sortie" || echec "lancement : $(cat "$T/sortie")"

echo "== as root for a sudo user"
lancer DISPLAY="$DISPLAY" SUDO_USER=nobody SUDO_UID=65534
[ "$statut" = 0 ] || echec "sudo : statut $statut : $(cat "$T/sortie")"
maison=$(getent passwd nobody | cut -d: -f6)
grep -qx "programme nobody HOME=$maison --essai" "$T/sortie" || echec "sudo : lancement : $(cat "$T/sortie")"
echo "lancer_programme : tout est bon"
