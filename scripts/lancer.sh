#!/usr/bin/env bash
# Starts the application from the checkout, for the desktop user: first checks
# that there is a graphical session to show it in (before installing or
# building anything), then installs the missing packages the program needs (as
# root: sudo when run by another user), builds the program alone (no tests, no
# benchmarks) in build/application, and runs it. Run as root through sudo, it
# builds and runs as the user who called sudo, with that user's session.
# Usage: scripts/lancer.sh [PROGRAM ARGUMENTS...]
set -euo pipefail
racine="$(cd "$(dirname "$0")/.." && pwd)"
cd "$racine"

# The desktop user: the one who called sudo, else the one running this.
utilisateur=$(id -un)
uid=$(id -u)
if [ "$uid" = 0 ] && [ -n "${SUDO_USER:-}" ] && [ "$SUDO_USER" != root ]; then
  utilisateur=$SUDO_USER
  uid=$(id -u "$SUDO_USER")
fi
dossier_session=${XDG_RUNTIME_DIR:-/run/user/$uid}

# Whether a display server answers: the Wayland socket, or the X server's
# socket (a file or an abstract one) or TCP port. A form of DISPLAY not known
# here is left to the program.
affichage_repond() {
  if [ -n "${WAYLAND_DISPLAY:-}" ]; then
    local s=$WAYLAND_DISPLAY
    [[ $s == /* ]] || s="$dossier_session/$s"
    [ -S "$s" ] && return 0
  fi
  [ -n "${DISPLAY:-}" ] || return 1
  if [[ $DISPLAY =~ ^(unix)?:([0-9]+)(\.[0-9]+)?$ ]]; then
    local n=${BASH_REMATCH[2]}
    [ -S "/tmp/.X11-unix/X$n" ] || grep -q " @/tmp/.X11-unix/X$n\$" /proc/net/unix 2>/dev/null
  elif [[ $DISPLAY =~ ^([^:/]+):([0-9]+)(\.[0-9]+)?$ ]]; then
    timeout 5 bash -c 'exec 3<>"/dev/tcp/$1/$2"' _ "${BASH_REMATCH[1]}" $((6000 + BASH_REMATCH[2])) 2>/dev/null
  fi
}

if ! affichage_repond; then
  {
    if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
      echo "VeltoSuite est une application graphique : il lui faut une session graphique (X11 ou Wayland),"
      echo "et celle-ci n’en a pas (ni DISPLAY ni WAYLAND_DISPLAY n’est défini)."
    else
      indique=()
      [ -z "${DISPLAY:-}" ] || indique+=("DISPLAY=$DISPLAY")
      [ -z "${WAYLAND_DISPLAY:-}" ] || indique+=("WAYLAND_DISPLAY=$WAYLAND_DISPLAY")
      echo "VeltoSuite est une application graphique, et l’affichage de cette session ne répond pas"
      echo "(${indique[*]}) : aucun serveur d’affichage n’y écoute."
    fi
    echo "Rien n’a été installé ni construit. Pour avoir une session graphique :"
    echo "  - lancez la commande depuis un terminal ouvert dans votre bureau ;"
    echo "  - à distance, connectez-vous par « ssh -X » depuis un poste qui a un bureau ;"
    echo "  - sans écran, dans un serveur X virtuel (paquet xvfb) :"
    echo "      Xvfb :99 & DISPLAY=:99 bash scripts/lancer.sh"
    if [ -n "${SUDO_USER:-}" ]; then
      echo "Sous sudo, l’affichage de la session se perd parfois : lancez plutôt la commande sans sudo"
      echo "(elle demande sudo d’elle-même pour installer les paquets)."
    fi
  } >&2
  exit 1
fi

bash scripts/installer-dependances.sh --programme

# What the desktop user's programs see of the session: a user's own
# variables, or, under sudo, which keeps only DISPLAY and XAUTHORITY, the
# session folder and bus that the user's login made.
comme_utilisateur=()
if [ "$utilisateur" != "$(id -un)" ]; then
  maison=$(getent passwd "$utilisateur" | cut -d: -f6)
  session=(HOME="$maison" USER="$utilisateur" LOGNAME="$utilisateur")
  [ -d "$dossier_session" ] && session+=(XDG_RUNTIME_DIR="$dossier_session")
  if [ -n "${DBUS_SESSION_BUS_ADDRESS:-}" ]; then
    session+=(DBUS_SESSION_BUS_ADDRESS="$DBUS_SESSION_BUS_ADDRESS")
  elif [ -S "$dossier_session/bus" ]; then
    session+=(DBUS_SESSION_BUS_ADDRESS="unix:path=$dossier_session/bus")
  fi
  comme_utilisateur=(runuser -u "$utilisateur" -- env -u SUDO_USER -u SUDO_UID -u SUDO_GID -u SUDO_COMMAND
                     "${session[@]}")
fi

# Built by the desktop user, so that the build folder in their checkout stays
# theirs; by root when the user cannot write there.
construire=(bash scripts/construire.sh build/application -DCMAKE_BUILD_TYPE=RelWithDebInfo
            -DVELTO_TESTS=OFF -DVELTO_BANCS=OFF)
ecrit=$racine
for d in "$racine/build" "$racine/build/application"; do [ -e "$d" ] && ecrit=$d; done
echo "Construction du programme dans build/application (sans les tests ni les bancs d’essai)…" >&2
if [ "${#comme_utilisateur[@]}" -gt 0 ] && runuser -u "$utilisateur" -- test -w "$ecrit"; then
  "${comme_utilisateur[@]}" "${construire[@]}"
else
  "${construire[@]}"
fi
exec "${comme_utilisateur[@]}" "$racine/build/application/veltosuite" "$@"
