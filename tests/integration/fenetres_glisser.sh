#!/usr/bin/env bash
# The undecorated "main" window of the running program moved and maximized from
# the stand-in interface's drag region with real X input, the window operations
# of the interface as the window manager sees them, and their close through the
# shell with and without a tray watcher. Driven through the test pilot.
set -euo pipefail
build="$1"; sources="$2"
: "${VELTO_ESPACE:?run inside tests/environnement/espace.sh}"
D="$VELTO_ESPACE/fenetres"
rm -rf "$D"; mkdir -p "$D/home"
export HOME="$D/home" XDG_CONFIG_HOME="$D/home/.config" XDG_DATA_HOME="$D/home/.local/share" XDG_CACHE_HOME="$D/home/.cache"
export NO_AT_BRIDGE=1
source "$sources/tests/environnement/pilote.sh"

valeur() {  # the page's value for a script; a thrown error fails
  local r; r=$(js "$1")
  jq -e 'has("ok")' <<<"$r" >/dev/null || echec "$1 : $r"
  jq -c '.ok' <<<"$r"
}
operation() { local a="${2:-}"; valeur "return await velto.invoke(\"plugin:window|$1\", ${a:-"{}"})"; }
geometrie() { wmctrl -lG | awk -v id="$(printf '0x%08x' "$fenetre")" '$1 == id { print $3, $4, $5, $6 }'; }
etat_wm() { xprop -id "$fenetre" _NET_WM_STATE; }
etat_main() { pilote '"etat":"main"' | jq -c ".ok.$1"; }
maximisee() { etat_wm | grep -q _NET_WM_STATE_MAXIMIZED_VERT && etat_wm | grep -q _NET_WM_STATE_MAXIMIZED_HORZ; }
restauree() { ! etat_wm | grep -q _NET_WM_STATE_MAXIMIZED; }
# A point of the header (the drag region) in root coordinates.
entete() { read -r x y _ < <(geometrie); echo "$((x + 200)) $((y + 18))"; }
pret() { [ "$(valeur 'return !!(window.veltoEssais && window.veltoEssais.pret)')" = true ]; }

# ---- 1. With a tray watcher on the bus.
lancer_surveillant_zone
demarrer 1
attendre "l’interface est prête" pret
attendre "main est à l’écran" xdotool search --onlyvisible --name '^VeltoSuite$'
fenetre=$(xdotool search --onlyvisible --name '^VeltoSuite$' | head -1)
wmctrl -i -r "$fenetre" -e 0,100,80,1200,760
attendre "main se place en 100,80 ($(geometrie))" sh -c "$(declare -f geometrie); fenetre=$fenetre; [ \"\$(geometrie)\" = '100 80 1200 760' ]"

# A press held on the header, then moved: main follows the pointer.
read -r px py < <(entete)
xdotool mousemove "$px" "$py" mousedown 1
sleep 0.5
for _ in $(seq 10); do xdotool mousemove_relative -- 12 8; sleep 0.05; done
xdotool mouseup 1
attendre "main suit le glisser de 120,80 ($(geometrie))" sh -c "$(declare -f geometrie); fenetre=$fenetre; [ \"\$(geometrie)\" = '220 160 1200 760' ]"

# A quick click there moves nothing.
sleep 1
read -r px py < <(entete)
xdotool mousemove "$px" "$py" click 1
sleep 0.3
xdotool mousemove_relative -- 90 60
sleep 1
[ "$(geometrie)" = '220 160 1200 760' ] || echec "un clic bref a déplacé main : $(geometrie)"

# A double click maximizes, a second one restores.
sleep 1
read -r px py < <(entete)
xdotool mousemove "$px" "$py" click --repeat 2 --delay 80 1
attendre "le double clic maximise main ($(etat_wm))" sh -c "$(declare -f etat_wm maximisee); fenetre=$fenetre; maximisee"
sleep 1
read -r px py < <(entete)
xdotool mousemove "$px" "$py" click --repeat 2 --delay 80 1
attendre "le second double clic restaure main ($(etat_wm))" sh -c "$(declare -f etat_wm restauree); fenetre=$fenetre; restauree"
attendre "main reprend sa géométrie" sh -c "$(declare -f geometrie); fenetre=$fenetre; [ \"\$(geometrie)\" = '220 160 1200 760' ]"

# The queries, against the window manager's geometry (main has no frame, so
# inner and outer agree with it once its frame extents are taken off).
read -r gx gy gl gh < <(geometrie)
cadre=$(xprop -id "$fenetre" _NET_FRAME_EXTENTS | grep -o '[0-9][0-9, ]*$' || echo "0, 0, 0, 0")
IFS=', ' read -r fg fd fh fb <<<"$cadre"
point() { operation "$1" | jq -r '"\(.x) \(.y)"'; }
taille() { operation "$1" | jq -r '"\(.width) \(.height)"'; }
[ "$(point inner_position)" = "$gx $gy" ] || echec "inner_position : $(point inner_position) ≠ $gx $gy"
[ "$(taille inner_size)" = "$gl $gh" ] || echec "inner_size : $(taille inner_size) ≠ $gl $gh"
[ "$(point outer_position)" = "$((gx - fg)) $((gy - fh))" ] || echec "outer_position : $(point outer_position)"
[ "$(taille outer_size)" = "$((gl + fg + fd)) $((gh + fh + fb))" ] || echec "outer_size : $(taille outer_size)"
read -r el eh < <(xwininfo -root | awk '/^  Width:/ { l = $2 } /^  Height:/ { h = $2 } END { print l, h }')
[ "$(operation available_monitors | jq -r '"\(length) \(.[0].size.width) \(.[0].size.height) \(.[0].position.x) \(.[0].position.y)"')" = "1 $el $eh 0 0" ] \
  || echec "available_monitors : $(operation available_monitors)"

# The actions, as the window manager sees them.
[ "$(operation maximize)" = null ] || echec "maximize"
attendre "maximize ($(etat_wm))" sh -c "$(declare -f etat_wm maximisee); fenetre=$fenetre; maximisee"
[ "$(operation unmaximize)" = null ] || echec "unmaximize"
attendre "unmaximize ($(etat_wm))" sh -c "$(declare -f etat_wm restauree); fenetre=$fenetre; restauree"
[ "$(operation minimize)" = null ] || echec "minimize"
attendre "minimize ($(etat_wm))" sh -c "$(declare -f etat_wm); fenetre=$fenetre; etat_wm | grep -q _NET_WM_STATE_HIDDEN"
[ "$(operation set_focus)" = null ] || echec "set_focus"
attendre "set_focus la rend ($(etat_wm))" sh -c "$(declare -f etat_wm); fenetre=$fenetre; ! etat_wm | grep -q _NET_WM_STATE_HIDDEN"
[ "$(operation hide)" = null ] || echec "hide"
attendre "hide la retire de l’écran" sh -c "! xdotool search --onlyvisible --name '^VeltoSuite$'"
[ "$(etat_main visible)" = false ] || echec "hide : main devait être cachée"
[ "$(operation show)" = null ] || echec "show"
attendre "show la remet à l’écran" xdotool search --onlyvisible --name '^VeltoSuite$'
[ "$(operation set_title '{"title": "Courrier — VeltoSuite"}')" = null ] || echec "set_title"
attendre "set_title ($(wmctrl -l))" sh -c "wmctrl -l | grep -q 'Courrier — VeltoSuite$'"
# With a tray, close hides main and the program goes on.
[ "$(operation close)" = null ] || echec "close"
attendre "close cache main avec une zone de notification" sh -c "$(declare -f pilote echec etat_main); P='$P'; [ \"\$(etat_main visible)\" = false ]"
kill -0 "$app" || echec "close a fini le programme"
quitter
wait "$app" || true
app=

# ---- 2. Without a watcher, close minimizes main.
kill $surveillant; wait $surveillant 2>/dev/null || true
demarrer 2
attendre "l’interface est prête" pret
attendre "main est à l’écran" xdotool search --onlyvisible --name '^VeltoSuite$'
fenetre=$(xdotool search --onlyvisible --name '^VeltoSuite$' | head -1)
[ "$(operation close)" = null ] || echec "close"
attendre "close minimise main sans zone de notification" sh -c "$(declare -f etat_wm); fenetre=$fenetre; etat_wm | grep -q _NET_WM_STATE_HIDDEN"
[ "$(etat_main visible)" = true ] || echec "close sans zone : main devait rester"
quitter
wait "$app" || true
app=
echo "ok"
