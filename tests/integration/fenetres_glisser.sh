#!/usr/bin/env bash
# The undecorated "main" window of the running program moved and maximized from
# the stand-in interface's drag region with real X input, the window operations
# of the interface as the window manager sees them, and their close through the
# shell with and without a tray watcher. Driven through the test pilot.
set -euo pipefail
: "${VELTO_ESPACE:?run inside tests/environnement/espace.sh}"
source "$2/tests/environnement/pilote.sh"

operation() { js "return await velto.invoke(\"plugin:window|$1\", ${2:-"{}"})"; }
point() { operation "$1" | jq -r '"\(.x) \(.y)"'; }
taille() { operation "$1" | jq -r '"\(.width) \(.height)"'; }
etat_main() { piloter '{"etat":"main"}' | jq -c ".$1"; }
geometrie() { wmctrl -lG | awk -v id="$(printf '0x%08x' "$fenetre")" '$1 == id { print $3, $4, $5, $6 }'; }
geometrie_est() { [ "$(geometrie)" = "$1" ]; }
etat_wm() { xprop -id "$fenetre" _NET_WM_STATE; }
maximisee() { etat_wm | grep -q _NET_WM_STATE_MAXIMIZED_VERT && etat_wm | grep -q _NET_WM_STATE_MAXIMIZED_HORZ; }
restauree() { ! etat_wm | grep -q _NET_WM_STATE_MAXIMIZED; }
minimisee() { etat_wm | grep -q _NET_WM_STATE_HIDDEN; }
a_l_ecran() { xdotool search --onlyvisible --name '^VeltoSuite$'; }
cachee() { [ "$(etat_main visible)" = false ]; }
# A point of the header (the drag region) in root coordinates.
entete() { read -r x y _ < <(geometrie); echo "$((x + 200)) $((y + 18))"; }
quitter() { printf '{"id":0,"fenetre":"main","js":"velto.invoke(\\"quitter_l_application\\", {}); return true"}\n' > "$T/entree"; }
demarrer() {
  demarrer_application "$1"
  attendre "main n’est pas à l’écran" a_l_ecran
  fenetre=$(a_l_ecran | head -1)
}

# ---- 1. With a tray watcher on the bus.
lancer_surveillant_zone "$2"
demarrer "$1"
wmctrl -i -r "$fenetre" -e 0,100,80,1200,760
attendre "main ne se place pas en 100,80" geometrie_est '100 80 1200 760'

# A press held on the header, then moved: main follows the pointer.
read -r px py < <(entete)
xdotool mousemove "$px" "$py" mousedown 1
sleep 0.5
for _ in $(seq 10); do xdotool mousemove_relative -- 12 8; sleep 0.05; done
xdotool mouseup 1
attendre "main ne suit pas le glisser de 120,80" geometrie_est '220 160 1200 760'

# A quick click there moves nothing, even when the pointer moves on.
sleep 1
read -r px py < <(entete)
xdotool mousemove "$px" "$py" click 1
sleep 0.3
xdotool mousemove_relative -- 90 60
sleep 1
geometrie_est '220 160 1200 760' || echec "un clic bref a déplacé main : $(geometrie)"

# A double click maximizes, a second one restores.
sleep 1
read -r px py < <(entete)
xdotool mousemove "$px" "$py" click --repeat 2 --delay 80 1
attendre "le double clic ne maximise pas main" maximisee
sleep 1
read -r px py < <(entete)
xdotool mousemove "$px" "$py" click --repeat 2 --delay 80 1
attendre "le second double clic ne restaure pas main" restauree
attendre "main ne reprend pas sa géométrie" geometrie_est '220 160 1200 760'

# The queries, against the window manager's geometry less the frame extents.
read -r gx gy gl gh < <(geometrie)
cadre=$(xprop -id "$fenetre" _NET_FRAME_EXTENTS | grep -o '[0-9][0-9, ]*$' || echo "0, 0, 0, 0")
IFS=', ' read -r fg fd fh fb <<<"$cadre"
egal "$(point inner_position)" "$gx $gy" "inner_position"
egal "$(taille inner_size)" "$gl $gh" "inner_size"
egal "$(point outer_position)" "$((gx - fg)) $((gy - fh))" "outer_position"
egal "$(taille outer_size)" "$((gl + fg + fd)) $((gh + fh + fb))" "outer_size"
read -r el eh < <(xwininfo -root | awk '/^  Width:/ { l = $2 } /^  Height:/ { h = $2 } END { print l, h }')
egal "$(operation available_monitors | jq -r '"\(length) \(.[0].size.width) \(.[0].size.height) \(.[0].position.x) \(.[0].position.y)"')" \
  "1 $el $eh 0 0" "available_monitors"

# The actions, as the window manager sees them.
egal "$(operation maximize)" null "maximize"
attendre "maximize ne maximise pas main" maximisee
egal "$(operation unmaximize)" null "unmaximize"
attendre "unmaximize ne restaure pas main" restauree
egal "$(operation minimize)" null "minimize"
attendre "minimize ne minimise pas main" minimisee
egal "$(operation set_focus)" null "set_focus"
attendre "set_focus ne rend pas main" eval '! minimisee'
egal "$(operation hide)" null "hide"
attendre "hide ne retire pas main de l’écran" eval '! a_l_ecran'
egal "$(etat_main visible)" false "hide"
egal "$(operation show)" null "show"
attendre "show ne remet pas main à l’écran" a_l_ecran
egal "$(operation set_title '{"title": "Courrier — VeltoSuite"}')" null "set_title"
attendre "set_title ne change pas le titre" sh -c "wmctrl -l | grep -q 'Courrier — VeltoSuite$'"
# With a tray, close hides main and the program goes on.
egal "$(operation close)" null "close"
attendre "close ne cache pas main avec une zone de notification" cachee
kill -0 "$app" || echec "close a fini le programme"
quitter
wait "$app" || true

# ---- 2. Without a watcher, close minimizes main.
kill "$surveillant"; wait "$surveillant" 2>/dev/null || true
demarrer "$1"
egal "$(operation close)" null "close"
attendre "close ne minimise pas main sans zone de notification" minimisee
egal "$(etat_main visible)" true "close sans zone de notification"
quitter
wait "$app" || true
echo "fenêtres et zone de déplacement : ok"
