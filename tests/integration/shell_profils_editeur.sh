#!/usr/bin/env bash
# The setup step's rule for the editor profiles, in the running program: when
# the keyring answers that it holds no entry "account", the folder "veltodocs"
# of the data folder is gone once the program is up; an account in the keyring,
# an entry "account" that is not an account, or a bus without any Secret
# Service keep it. Each case runs on a session bus of its own.
# Usage: shell_profils_editeur.sh BUILD_DIR SOURCE_DIR (inside tests/environnement/espace.sh)
set -euo pipefail

echec() { echo "ÉCHEC : $*" >&2; exit 1; }

if [ "${1:-}" = --cas ]; then
  # One start of the program: --cas KEYRING ACCOUNT-SECRET EXPECTED BUILD SOURCES FOLDER
  trousseau=$2; secret=$3; attendu=$4; B=$5; SRC=$6; T=$7
  if [ "$trousseau" = gnome ]; then
    source "$SRC/tests/environnement/trousseau.sh"
  else
    export HOME="$T/maison" XDG_DATA_HOME="$T/maison/.local/share" XDG_CONFIG_HOME="$T/maison/.config"
    export XDG_CACHE_HOME="$T/maison/.cache"
    mkdir -p "$XDG_DATA_HOME" "$XDG_CONFIG_HOME" "$XDG_CACHE_HOME"
  fi
  export NO_AT_BRIDGE=1
  if [ -n "$secret" ]; then
    printf '%s' "$secret" | secret-tool store --label=VeltoSuite service fr.veltosuite.desktop username account
  fi
  profils="$XDG_DATA_HOME/fr.veltosuite.desktop/veltodocs"
  mkdir -p "$profils/profil-1/Default"
  printf 'x' > "$profils/profil-1/Default/Cookies"

  P="$T/pilote"; mkdir -p "$P"; mkfifo "$P/entree"
  VELTO_PILOTE_ESSAIS="$P" "$B/veltosuite" >"$T/sortie.txt" 2>&1 &
  app=$!
  trap 'kill $app 2>/dev/null || true' EXIT
  # The pilot answers from the event loop, which runs once the setup step is done.
  printf '{"id":1,"etat":"main"}\n' > "$P/entree"
  fin=$((SECONDS + 60))
  while [ "$SECONDS" -lt "$fin" ]; do
    grep -qs '^{"id":1,' "$P/sortie" && break
    kill -0 $app 2>/dev/null || echec "le programme s’est arrêté : $(cat "$T/sortie.txt")"
    sleep 0.05
  done
  grep -qs '^{"id":1,' "$P/sortie" || echec "pas de réponse du pilote"
  case "$attendu" in
    efface) [ ! -e "$profils" ] || echec "« veltodocs » devait être effacé" ;;
    garde) [ -f "$profils/profil-1/Default/Cookies" ] || echec "« veltodocs » devait rester" ;;
  esac
  [ -d "$XDG_DATA_HOME/fr.veltosuite.desktop" ] || echec "le dossier de données a disparu"
  kill $app; wait $app 2>/dev/null || true
  trap - EXIT
  exit 0
fi

B=$(realpath "$1"); SRC=$(realpath "$2")
T=$(mktemp -d "${VELTO_ESPACE:?run inside tests/environnement/espace.sh}/profils.XXXXXX")


compte='{"server":"https://cloud.nuage.test","username":"alice@courriel.test","display_name":"Alice","user_id":"u1"}'
rc=0
# name | keyring | secret of "account" | expected
while IFS='|' read -r nom trousseau secret attendu; do
  echo "== $nom"
  d="$T/$nom"; mkdir -p "$d"
  bus=()
  # The environment's session bus that activates nothing: no Secret Service can start on it.
  [ "$trousseau" = absent ] && bus=(--config-file="$VELTO_ESPACE/bus/sans-activation.conf")
  dbus-run-session "${bus[@]}" -- bash "$0" --cas "$trousseau" "$secret" "$attendu" "$B" "$SRC" "$d" || rc=1
done <<CAS
sans-compte|gnome||efface
compte-enregistre|gnome|$compte|garde
compte-illisible|gnome|pas un compte|garde
sans-secret-service|absent||garde
CAS
[ $rc = 0 ] && echo "ok"
exit $rc
