#!/usr/bin/env bash
# Menus and tray icons made by the page in the running program: a menu popped
# over "main" shows as a new override-redirect window and a real click on an
# item reaches the page; a tray icon with a menu of two items shows them to the
# host over dbusmenu, and a click there reaches the page too.
set -euo pipefail
: "${VELTO_ESPACE:?run inside tests/environnement/espace.sh}"
source "$2/tests/environnement/pilote.sh"

fenetres_visibles() { xdotool search --onlyvisible --name '.*' 2>/dev/null | sort; }
a_l_ecran() { xdotool search --onlyvisible --name '^VeltoSuite$'; }
recus_sont() { [ "$(js 'return window.__menus')" = "$1" ]; }
inscrits() { gdbus call --session --dest org.kde.StatusNotifierWatcher --object-path /StatusNotifierWatcher \
  --method org.freedesktop.DBus.Properties.Get org.kde.StatusNotifierWatcher RegisteredStatusNotifierItems; }

lancer_surveillant_zone "$2"
demarrer_application "$1"
attendre "main n’est pas à l’écran" a_l_ecran
js 'window.__menus = []; await velto.listen("velto://menu", e => window.__menus.push(e.payload)); return true' >/dev/null

# ---- 1. A menu of three items, one checked, popped over main.
avant=$(fenetres_visibles)
egal "$(js 'const m = await velto.invoke("plugin:menu|new", {kind: "Menu", items: [
    {kind: "MenuItem", id: "premier", text: "Premier"},
    {kind: "Check", id: "deuxieme", text: "Deuxième", checked: true},
    {kind: "MenuItem", id: "troisieme", text: "Troisième"}]});
  return await velto.invoke("plugin:menu|popup", {rid: m.rid, at: {x: 40, y: 40}})')" null "menu|popup"
# The popup: a new visible window of a real size (GTK keeps small helper windows off screen).
surgie=
fin=$((SECONDS + 60))
while [ "$SECONDS" -lt "$fin" ]; do
  for w in $(comm -13 <(echo "$avant") <(fenetres_visibles)); do
    eval "$(xdotool getwindowgeometry --shell "$w")"
    [ "$X" -ge 0 ] && [ "$Y" -ge 0 ] && [ "$HEIGHT" -gt 20 ] && surgie=$w
  done
  [ -n "$surgie" ] && break
  sleep 0.1
done
[ -n "$surgie" ] || echec "aucune nouvelle fenêtre visible après menu|popup"
xwininfo -id "$surgie" -all | grep -q 'Override Redirect State: yes' || echec "la fenêtre du menu n’est pas override-redirect"
eval "$(xdotool getwindowgeometry --shell "$surgie")"
# The third item, in the lower sixth of the menu.
xdotool mousemove $((X + WIDTH / 2)) $((Y + HEIGHT * 5 / 6)); sleep 0.3; xdotool click 1
attendre "le choix de « Troisième » n’atteint pas la page" recus_sont '["troisieme"]'
attendre "le menu ne se ferme pas" sh -c "! xdotool search --onlyvisible --name '.*' | grep -qx '$surgie'"

# ---- 2. A tray icon with a menu of two items, read by the host over dbusmenu.
egal "$(js 'const m = await velto.invoke("plugin:menu|new", {kind: "Menu", items: [
    {kind: "MenuItem", id: "relever", text: "Relever le courrier"},
    {kind: "MenuItem", id: "pause", text: "Mettre en pause"}]});
  return (await velto.invoke("plugin:tray|new", {id: "icone-page", menu: m.rid, tooltip: "Page"})).id')" '"icone-page"' "tray|new"
service=
fin=$((SECONDS + 60))
while [ "$SECONDS" -lt "$fin" ]; do
  for s in $(inscrits | grep -o "org.kde.StatusNotifierItem-$app-[0-9]*"); do
    gdbus call --session --dest "$s" --object-path /StatusNotifierItem --method org.freedesktop.DBus.Properties.Get \
      org.kde.StatusNotifierItem Id 2>/dev/null | grep -q "'icone-page'" && service=$s
  done
  [ -n "$service" ] && break
  sleep 0.1
done
[ -n "$service" ] || echec "l’icône de la page ne s’inscrit pas auprès du surveillant : $(inscrits)"
disposition=$(gdbus call --session --dest "$service" --object-path /MenuBar --method com.canonical.dbusmenu.GetLayout -- 0 -1 '[]')
for libelle in "Relever le courrier" "Mettre en pause"; do
  grep -q "'label': <'$libelle'>" <<<"$disposition" || echec "GetLayout sans « $libelle » : $disposition"
done
# The program's own icon stays registered beside the page's.
[ "$(inscrits | grep -o "org.kde.StatusNotifierItem-$app-[0-9]*" | sort -u | wc -l)" -ge 2 ] \
  || echec "l’icône du programme devait rester inscrite : $(inscrits)"
numero=$(python3 -c "import re,sys; print(re.search(r\"\((\d+), \{[^}]*'label': <'Mettre en pause'>\", sys.argv[1]).group(1))" "$disposition")
gdbus call --session --dest "$service" --object-path /MenuBar --method com.canonical.dbusmenu.Event "$numero" clicked '<0>' 0 >/dev/null
attendre "le clic sur « Mettre en pause » n’atteint pas la page" recus_sont '["troisieme","pause"]'

printf '{"id":0,"fenetre":"main","js":"velto.invoke(\\"quitter_l_application\\", {}); return true"}\n' > "$T/entree"
rc=0; wait "$app" || rc=$?
[ "$rc" = 0 ] || echec "le programme devait finir avec 0 (et non $rc)"
echo "ok"
