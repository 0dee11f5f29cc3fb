#!/usr/bin/env bash
# One desktop copy of the program per data folder, under the test environment's
# X server, window manager and session bus: with a copy running, a launch that
# cannot reach that copy's session bus (a dead bus socket, a bus of its own
# from dbus-run-session) ends at once with a French message and a failure
# status, and writes nothing; a browser-host launch still serves beside the
# window; once the copy has ended, by quitting or by SIGKILL, a launch right
# after starts and shows its window.
# Usage: copie_unique.sh BUILD_DIR SOURCE_DIR
source "$(dirname "$0")/../environnement/debut_script.sh" "$@"
source "$ENV/pilote.sh"
trap 'degeler 2>/dev/null || true; arreter_pilote' EXIT
demarrer_application "$BUILD"
attendre "main n’est pas à l’écran" xdotool search --onlyvisible --name '^VeltoSuite$'

# A bus address whose socket file is there with nobody listening on it.
mort=$T/bus-mort
python3 -c 'import socket, sys; s = socket.socket(socket.AF_UNIX); s.bind(sys.argv[1]); s.close()' "$mort"
BUS_MORT=unix:path=$mort

# Process $1 and its descendants (WebKit's processes among them).
famille() {
  local p
  echo "$1"
  for p in $(ps -o pid= --ppid "$1" 2>/dev/null); do famille "$p"; done
}
# The running copy and its helpers stopped, so that every change to the files
# while they are is the launch's; gele holds their pids.
gele=()
geler() { mapfile -t gele < <(famille "$app"); kill -STOP "${gele[@]}" 2>/dev/null || true; }
degeler() { [ "${#gele[@]}" -eq 0 ] || kill -CONT "${gele[@]}" 2>/dev/null || true; gele=(); }

# Every entry of the program's folders and of WebKit's under its name, with
# its size, inode and times.
releve() {
  local d
  for d in "$XDG_DATA_HOME" "$XDG_CONFIG_HOME" "$XDG_CACHE_HOME/veltosuite" "$XDG_CACHE_HOME/fr.veltosuite.desktop"; do
    echo "$d"
    [ ! -e "$d" ] || find "$d" -printf '%y %p %s %i %T@ %C@\n' | sort
  done
}

# refusee DESCRIPTION CMD…: with the copy running, CMD ends within 15 s with a
# failure status and the French message, and leaves the files as they were.
refusee() {
  local quoi=$1 rc=0 debut duree
  shift
  geler
  releve > "$T/avant"
  debut=$(date +%s.%N)
  timeout 60 "$@" >"$T/refus.out" 2>"$T/refus.err" || rc=$?
  duree=$(python3 -c "print(int($(date +%s.%N) - $debut))")
  releve > "$T/apres"
  degeler
  [ "$rc" -ne 0 ] && [ "$rc" -ne 124 ] || echec "$quoi : statut $rc ($(tail -3 "$T/refus.err"))"
  [ "$duree" -lt 15 ] || echec "$quoi : le lancement a duré $duree s"
  grep -q "VeltoSuite est déjà ouvert avec ce dossier de données" "$T/refus.err" \
    || echec "$quoi : message « $(cat "$T/refus.err") »"
  diff "$T/avant" "$T/apres" >&2 || echec "$quoi : le lancement a touché aux fichiers"
}

echo "== launches beside the running copy"
refusee "bus injoignable" env DBUS_SESSION_BUS_ADDRESS="$BUS_MORT" "$B/veltosuite"
refusee "bus à lui" dbus-run-session --config-file="$VELTO_ESPACE/bus/session.conf" -- "$B/veltosuite"
kill -0 "$app" || echec "la copie en cours n’a pas survécu"

echo "== the browser host beside the window"
python3 -c 'import struct, sys; m = b"{\"type\":\"essai\"}"; sys.stdout.buffer.write(struct.pack("=I", len(m)) + m)' \
  | timeout 20 "$B/veltosuite" chrome-extension://abcdefghijklmnopabcdefghijklmnop/ > "$T/hote" \
  || echec "le mode hôte a échoué"
reponse=$(python3 -c 'import struct, sys; d = open(sys.argv[1], "rb").read(); n = struct.unpack("=I", d[:4])[0]; print(d[4:4 + n].decode())' "$T/hote")
egal "$reponse" '{"erreur":"Demande inconnue : essai","ok":false}' "réponse de l’hôte"

echo "== a launch once the copy has quit"
jq -nc '{id: 0, js: "velto.invoke(\"quitter_l_application\"); return true"}' > "$T/entree"
rc=0
wait "$app" || rc=$?
egal "$rc" 0 "statut de sortie"
"$B/veltosuite" 2>"$T/apres-quitter.err" &
app=$!
pids_pilote+=("$app")
fenetre_de "$app" || echec "pas de fenêtre après la sortie ($(cat "$T/apres-quitter.err"))"

echo "== launches right after a SIGKILL"
kill -9 "$app"
env DBUS_SESSION_BUS_ADDRESS="$BUS_MORT" "$B/veltosuite" 2>"$T/apres-kill.err" &
app=$!
pids_pilote+=("$app")
fenetre_de "$app" || echec "pas de fenêtre sans bus après SIGKILL ($(cat "$T/apres-kill.err"))"
# The new copy holds the data folder in turn.
refusee "bus injoignable, nouvelle copie" env DBUS_SESSION_BUS_ADDRESS="$BUS_MORT" "$B/veltosuite"
kill -9 "$app"
"$B/veltosuite" 2>"$T/apres-kill-bus.err" &
app=$!
pids_pilote+=("$app")
fenetre_de "$app" || echec "pas de fenêtre après SIGKILL ($(cat "$T/apres-kill-bus.err"))"
echo "copie_unique : tout est bon"
