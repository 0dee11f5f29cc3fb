# Shell helpers of the end-to-end scripts that drive the running program
# through its test pilot (VELTO_PILOTE_ESSAIS); sourced, never run.
#   demarrer_application BUILD   starts the program in a fresh folder $T and
#                                waits until the stand-in interface is ready
#   dossier_pilote               the first half: makes $T, points HOME and the
#                                XDG folders into it
#   lancer_application BUILD     the second: starts the program on $T's pilot
#                                and waits (the environment changed between)
#   piloter JSON                 one pilot request; prints its "ok" value
#   js BODY [WINDOW]             runs BODY as an async function in a window
#   appel NAME ARGS_JS           invokes that command from "main"; its answer,
#                                or {"erreur": its text}
#   attendre DESCRIPTION CMD…    retries CMD until it succeeds (60 s at most)
#   patienter CMD…               the same, then goes on either way: the check
#                                after it says what was seen
#   lancer_surveillant_zone SOURCES  puts the fake tray watcher on the session
#                                bus; its pid in $surveillant
#   lancer_faux_notifications JOURNAL  puts python3-dbusmock's notification
#                                server on the session bus, its calls logged
#                                in JOURNAL
source "$(dirname "${BASH_SOURCE[0]}")/attente.sh"
echec() { echo "ÉCHEC : $*" >&2; exit 1; }
egal() { [ "$1" = "$2" ] || echec "$3 : attendu $2, obtenu $1"; }

attendre() {
  local quoi=$1; shift
  jusqua "$@" || echec "$quoi"
}
patienter() { jusqua "$@" || true; }

# Called inside $(...), so the request id cannot be a shell counter.
piloter() {
  local n r
  n=$(date +%s%N)
  jq -c --argjson id "$n" '. + {id: $id}' <<<"$1" > "$T/entree"
  local fin=$((SECONDS + 60))
  while [ "$SECONDS" -lt "$fin" ]; do
    if [ -f "$T/sortie" ]; then
      r=$(jq -c --argjson id "$n" 'select(.id == $id)' "$T/sortie")
      if [ -n "$r" ]; then
        if jq -e 'has("erreur")' <<<"$r" >/dev/null; then echec "pilote : $r"; fi
        jq -c '.ok' <<<"$r"
        return 0
      fi
    fi
    sleep 0.05
  done
  echec "pas de réponse à $1"
}
js() { piloter "$(jq -nc --arg js "$1" --arg f "${2:-main}" '{js: $js, fenetre: $f}')"; }
appel() { js "try { return await velto.invoke('$1', $2); } catch (e) { return {erreur: String(e)}; }"; }

pids_pilote=()
arreter_pilote() { for p in "${pids_pilote[@]}"; do kill "$p" 2>/dev/null || true; done; }

# The window "main" of process $1 on the screen, within a minute; false as soon
# as that process has ended.
fenetre_de() {
  for _ in $(seq 600); do
    xdotool search --all --onlyvisible --pid "$1" --name '^VeltoSuite$' >/dev/null 2>&1 && return 0
    kill -0 "$1" 2>/dev/null || return 1
    sleep 0.1
  done
  return 1
}
interface_prete() { [ "$(js 'return !!(window.veltoEssais && window.veltoEssais.pret)')" = true ]; }

demarrer_application() { dossier_pilote; lancer_application "$1"; }

dossier_pilote() {
  T=$(mktemp -d /tmp/velto-pilote.XXXXXX)
  export HOME=$T XDG_DATA_HOME=$T/donnees XDG_CONFIG_HOME=$T/config XDG_CACHE_HOME=$T/cache NO_AT_BRIDGE=1
  mkfifo "$T/entree"
}

lancer_application() {
  B=$(cd "$1" && pwd)
  # A script's own EXIT trap, set before, stays (it stops the pilot too, with
  # its peers: a peer left running would hold the test's output open).
  [ -n "$(trap -p EXIT)" ] || trap arreter_pilote EXIT
  VELTO_PILOTE_ESSAIS=$T "$B/veltosuite" 2>"$T/erreurs" &
  app=$!
  pids_pilote+=("$app")
  # A first start under the sanitizers on a busy machine: WebKit's processes
  # and the page take longer than any later wait.
  JUSQUA_S=180 attendre "l’interface n’est pas prête" interface_prete
}

lancer_surveillant_zone() {
  /usr/bin/python3 -m dbusmock --session -t "$1/tests/environnement/faux_surveillant_zone.py" >/dev/null 2>&1 &
  surveillant=$!
  pids_pilote+=("$surveillant")
  attendre "le faux surveillant ne prend pas son nom" sh -c 'gdbus call --session --dest org.freedesktop.DBus \
    --object-path /org/freedesktop/DBus --method org.freedesktop.DBus.NameHasOwner org.kde.StatusNotifierWatcher | grep -q true'
}

lancer_faux_notifications() {
  rm -f "$1"
  /usr/bin/python3 -m dbusmock --session -t notification_daemon -l "$1" >/dev/null 2>&1 &
  pids_pilote+=($!)
  attendre "le faux serveur de notifications ne prend pas son nom" sh -c 'gdbus call --session \
    --dest org.freedesktop.DBus --object-path /org/freedesktop/DBus --method org.freedesktop.DBus.NameHasOwner \
    org.freedesktop.Notifications | grep -q true'
}
