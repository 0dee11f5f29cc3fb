#!/usr/bin/env bash
# The desktop facilities in the running program: the tray with a watcher on the
# bus (registration, menu, tooltip, "Quitter"), closing "main" without one,
# the grant rule at the bridge, start at login, and the window state across a
# restart. The program is driven through its test pilot.
set -euo pipefail
build="$1"; sources="$2"
: "${VELTO_ESPACE:?run inside tests/environnement/espace.sh}"
D="$VELTO_ESPACE/application"
rm -rf "$D"; mkdir -p "$D/home" "$D/bin"
export HOME="$D/home" XDG_CONFIG_HOME="$D/home/.config" XDG_DATA_HOME="$D/home/.local/share" XDG_CACHE_HOME="$D/home/.cache"
# The desktop's opener, as a stand-in that records what it was asked.
printf '#!/bin/sh\nprintf "%%s\\n" "$@" >> "%s/ouvert"\n' "$D" > "$D/bin/gio"; chmod 0755 "$D/bin/gio"
export PATH="$D/bin:$PATH"
# The shared helpers; the ones below, of the same names, take their place.
source "$sources/tests/environnement/pilote.sh"

echec() { echo "ÉCHEC : $*" >&2; exit 1; }

pilote() {  # pilote JSON-WITHOUT-ID : prints the answer line
  local n; n=$(( $(cat "$P/n") + 1 )); echo "$n" > "$P/n"
  printf '{"id":%d,%s}\n' "$n" "$1" > "$P/entree"
  # Counted rather than timed on SECONDS: the waits below run it under sh.
  for _ in $(seq 600); do
    if [ -f "$P/sortie" ] && grep -q "^{\"id\":$n," "$P/sortie"; then grep "^{\"id\":$n," "$P/sortie"; return 0; fi
    sleep 0.1
  done
  echec "pas de réponse du pilote à $1"
}
js() { pilote "\"fenetre\":\"main\",\"js\":$(printf '%s' "$1" | python3 -c 'import json,sys; print(json.dumps(sys.stdin.read()))')"; }

demarrer() {
  P="$D/pilote-$1"; rm -rf "$P"; mkdir -p "$P"; mkfifo "$P/entree"; echo 0 > "$P/n"
  VELTO_PILOTE_ESSAIS="$P" "$build/veltosuite" >"$D/sortie-$1.txt" 2>&1 &
  app=$!
  attendre "la page de main se charge" sh -c "true"
  local fin=$((SECONDS + 60))
  while [ "$SECONDS" -lt "$fin" ]; do
    r=$(js 'return typeof velto' 2>/dev/null || true)
    case "$r" in *'"ok":"object"'*) return 0;; esac
    sleep 0.1
  done
  echec "la page de main ne se charge pas"
}

quitter() {  # asks the program to quit; no answer comes back
  printf '{"id":0,"fenetre":"main","js":"velto.invoke(\\"quitter_l_application\\", {}); return true"}\n' > "$P/entree"
}

proprietes_element() {
  gdbus call --session --dest "$service" --object-path /StatusNotifierItem \
    --method org.freedesktop.DBus.Properties.Get org.kde.StatusNotifierItem "$1"
}

# ---- 1. With a watcher: the tray.
lancer_surveillant_zone "$sources"
trap 'kill $surveillant 2>/dev/null || true; [ -n "${app:-}" ] && kill $app 2>/dev/null || true' EXIT

demarrer 1
inscrits() { gdbus call --session --dest org.kde.StatusNotifierWatcher --object-path /StatusNotifierWatcher \
  --method org.freedesktop.DBus.Properties.Get org.kde.StatusNotifierWatcher RegisteredStatusNotifierItems; }
attendre "l’élément de la zone s’inscrit" sh -c "$(declare -f inscrits); inscrits | grep -q StatusNotifierItem-$app-"
service=$(inscrits | grep -o "org.kde.StatusNotifierItem-$app-[0-9]*")
proprietes_element ToolTip | grep -q "'VeltoSuite'" || echec "info-bulle initiale"

js 'window.__actions = []; await velto.listen("velto://tray-action", e => window.__actions.push(e.payload)); return true' >/dev/null
# With a tray, closing main hides it.
attendre "main se montre" sh -c "$(declare -f pilote echec); P='$P'; pilote '\"etat\":\"main\"' | grep -q '\"visible\":true'"
wmctrl -c VeltoSuite
attendre "fermer main la cache" sh -c "$(declare -f pilote echec); P='$P'; pilote '\"etat\":\"main\"' | grep -q '\"visible\":false'"
gdbus call --session --dest "$service" --object-path /MenuBar --method com.canonical.dbusmenu.Event 3 clicked '<0>' 0 >/dev/null
attendre "« Nouveau message » montre main" sh -c "$(declare -f pilote echec); P='$P'; pilote '\"etat\":\"main\"' | grep -q '\"visible\":true'"
attendre "la page reçoit velto://tray-action" sh -c "$(declare -f pilote js echec); P='$P'; js 'return window.__actions' | grep -q '\"ok\":\[\"new_mail\"\]'"

js 'await velto.invoke("set_unread_badge", {count: 3}); return true' | grep -q '"ok":true' || echec "set_unread_badge"
attendre "info-bulle du badge" sh -c "$(declare -f proprietes_element); service='$service'; proprietes_element ToolTip | grep -q 'VeltoSuite — 3 messages non lus'"

# The grant rule at the bridge.
r=$(js 'try { await velto.invoke("plugin:dialog|open", {}); return "passé" } catch (e) { return e }')
echo "$r" | grep -q 'dialog|open' || echec "le dialogue d’ouverture devait être refusé : $r"
r=$(js 'try { await velto.invoke("plugin:opener|open_url", {adresse: "file:///etc/passwd"}); return "passé" } catch (e) { return e }')
echo "$r" | grep -q 'file:///etc/passwd' || echec "file: devait être refusé : $r"
r=$(js 'try { await velto.invoke("plugin:http|fetch", {adresse: "https://nuage.test/x"}); return "passé" } catch (e) { return e }')
echo "$r" | grep -q 'https://nuage.test/x' || echec "le domaine nu devait être refusé : $r"
r=$(js 'await velto.invoke("plugin:http|fetch", {adresse: "https://cloud.nuage.test/x"}); return "passé"')
echo "$r" | grep -q 'passé' || echec "un sous-domaine du cloud devait passer : $r"
js 'await velto.invoke("plugin:opener|open_url", {adresse: "mailto:alice@courriel.test"}); return true' | grep -q '"ok":true' \
  || echec "mailto: devait passer"
grep -qx 'mailto:alice@courriel.test' "$D/ouvert" || echec "mailto: n’a pas été ouvert"

# Start at login through the interface.
js 'await velto.invoke("plugin:autostart|enable", {}); return await velto.invoke("plugin:autostart|is_enabled", {})' \
  | grep -q '"ok":true' || echec "démarrage à l’ouverture de session"
grep -q "^Exec=\"$build/veltosuite\" --minimise$" "$XDG_CONFIG_HOME/autostart/VeltoSuite.desktop" \
  || grep -q "^Exec=\".*veltosuite\" --minimise$" "$XDG_CONFIG_HOME/autostart/VeltoSuite.desktop" \
  || echec "ligne Exec de l’entrée de démarrage"

# "Quitter" ends the process with 0 and emits nothing.
gdbus call --session --dest "$service" --object-path /MenuBar --method com.canonical.dbusmenu.Event 6 clicked '<0>' 0 >/dev/null
rc=0; wait $app || rc=$?
[ "$rc" = 0 ] || echec "« Quitter » devait finir avec 0 (et non $rc)"
app=

# ---- 2. Without a watcher: closing main minimizes it; the window state is kept.
kill $surveillant; wait $surveillant 2>/dev/null || true
demarrer 2
js 'await velto.invoke("ready_to_show", {}); return true' >/dev/null
attendre "main se montre" sh -c "$(declare -f pilote echec); P='$P'; pilote '\"etat\":\"main\"' | grep -q '\"visible\":true'"
wmctrl -r VeltoSuite -e 0,-1,-1,1100,700
attendre "main prend sa nouvelle taille" sh -c "wmctrl -lG | grep -q ' 1100 *700 .*VeltoSuite'"
wmctrl -c VeltoSuite
attendre "fermer main la minimise" sh -c "$(declare -f pilote echec); P='$P'; pilote '\"etat\":\"main\"' | grep -q '\"minimisee\":true'"
quitter
rc=0; wait $app || rc=$?
[ "$rc" = 0 ] || echec "quitter_l_application devait finir avec 0 (et non $rc)"
app=
etat="$XDG_CONFIG_HOME/fr.veltosuite.desktop/.window-state.json"
[ -f "$etat" ] || echec "pas de .window-state.json"
[ "$(stat -c %a "$etat")" = 600 ] || echec ".window-state.json devait être 0600"
grep -q '"main":{"largeur":1100,"hauteur":700' "$etat" || echec "état enregistré : $(cat "$etat")"

demarrer 3
# The page shows main itself when it is ready; it shows at the recorded size.
attendre "main garde sa taille après redémarrage ($(wmctrl -lG))" sh -c "wmctrl -lG | grep -q ' 1100 *700 .*VeltoSuite'"
quitter
wait $app || true
app=
echo "ok"
