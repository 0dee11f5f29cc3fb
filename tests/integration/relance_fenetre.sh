#!/usr/bin/env bash
# A second launch of the running program under the test environment's X server,
# window manager and session bus, when the first one cannot take it: stopped
# with SIGSTOP, the launch fails at once with a French message; killed while a
# launch waits on its answer, that launch takes the name and shows its window;
# killed with SIGKILL, each launch right after takes the name and shows its own.
# Usage: relance_fenetre.sh BUILD_DIR SOURCE_DIR
source "$(dirname "$0")/../environnement/debut_script.sh" "$@"
source "$ENV/pilote.sh"
trap 'kill -CONT "${pids_pilote[@]}" 2>/dev/null || true; arreter_pilote' EXIT
demarrer_application "$BUILD"
attendre "main n’est pas à l’écran" xdotool search --onlyvisible --name '^VeltoSuite$'

# surveiller_activer FILE: the bus's hand-over calls noted in FILE from now
# on; the monitor's pid in $moniteur.
surveiller_activer() {
  dbus-monitor --session "type='method_call',member='Activer'" >"$1" 2>/dev/null &
  moniteur=$!
  pids_pilote+=("$moniteur")
  attendre "dbus-monitor ne surveille pas le bus" grep -q 'member=NameLost' "$1"
}

echo "== the running copy stopped"
# The bus's monitor notes when the launch hands over to the stopped copy: the
# time from there is the launch's own wait, whatever its start took on a busy
# machine (the whole launch is bounded by the 60 s of timeout).
surveiller_activer "$T/activer-arretee"
kill -STOP "$app"
rc=0
timeout 60 "$B/veltosuite" >"$T/relance.out" 2>"$T/relance.err" || rc=$?
fin=$(date +%s.%N)
kill -CONT "$app"
kill "$moniteur"
[ "$rc" -ne 0 ] && [ "$rc" -ne 124 ] || echec "statut $rc"
appel=$(sed -n 's/^method call time=\([0-9.]*\) .*member=Activer$/\1/p' "$T/activer-arretee" | head -1)
[ -n "$appel" ] || echec "le lancement n’a pas passé la main ($(cat "$T/activer-arretee"))"
duree=$(python3 -c "print(int($fin - $appel))")
[ "$duree" -lt 15 ] || echec "le lancement a attendu $duree s après avoir passé la main"
grep -q "VeltoSuite est déjà ouvert mais ne répond pas" "$T/relance.err" \
  || echec "message : « $(cat "$T/relance.err") »"
kill -0 "$app" || echec "la copie arrêtée n’a pas survécu"

echo "== the running copy killed while a launch waits on its answer"
# The bus's monitor sees the hand-over leave; the copy, stopped, never answers it.
surveiller_activer "$T/activer"
kill -STOP "$app"
"$B/veltosuite" 2>"$T/relance-attente.err" &
suivant=$!
pids_pilote+=("$suivant")
attendre "le lancement ne passe pas la main" grep -q 'member=Activer' "$T/activer"
kill -9 "$app"
app=$suivant
fenetre_de "$app" || echec "pas de fenêtre quand la copie attendue a disparu ($(cat "$T/relance-attente.err"))"

echo "== the running copy killed, twenty times"
for tour in $(seq 20); do
  kill -9 "$app"
  "$B/veltosuite" 2>"$T/erreurs-$tour" &
  app=$!
  pids_pilote+=("$app")
  fenetre_de "$app" || echec "tour $tour : pas de fenêtre ($(cat "$T/erreurs-$tour"))"
done
echo "relance_fenetre : tout est bon"
