#!/usr/bin/env bash
# Menus and tray icons made by the page in the running program: a menu popped
# over "main" shows as a new override-redirect window and a real click on an
# item reaches the page; a tray icon with a menu of two items shows them to the
# host over dbusmenu, and a click there reaches the page too.
set -euo pipefail
build="$1"; sources="$2"
: "${VELTO_ESPACE:?run inside tests/environnement/espace.sh}"
D="$VELTO_ESPACE/menus-zone"
rm -rf "$D"; mkdir -p "$D/home"
export HOME="$D/home" XDG_CONFIG_HOME="$D/home/.config" XDG_DATA_HOME="$D/home/.local/share" XDG_CACHE_HOME="$D/home/.cache"

source "$sources/tests/environnement/pilote.sh"
fenetres_visibles() { xdotool search --onlyvisible --name '.*' 2>/dev/null | sort; }

/usr/bin/python3 -m dbusmock --session -t "$sources/tests/environnement/faux_surveillant_zone.py" >/dev/null 2>&1 &
surveillant=$!
trap 'kill $surveillant 2>/dev/null || true; [ -n "${app:-}" ] && kill $app 2>/dev/null || true' EXIT
attendre "le faux surveillant prend son nom" sh -c 'gdbus call --session --dest org.freedesktop.DBus \
  --object-path /org/freedesktop/DBus --method org.freedesktop.DBus.NameHasOwner org.kde.StatusNotifierWatcher | grep -q true'

P="$D/pilote"; mkdir -p "$P"; mkfifo "$P/entree"; echo 0 > "$P/n"
VELTO_PILOTE_ESSAIS="$P" "$build/veltosuite" >"$D/sortie.txt" 2>&1 &
app=$!
for _ in $(seq 150); do
  case "$(js 'return typeof velto' 2>/dev/null || true)" in *'"ok":"object"'*) break;; esac
  sleep 0.1
done
js 'await velto.invoke("ready_to_show", {}); return true' | grep -q '"ok":true' || echec "ready_to_show"
attendre "main se montre" sh -c "$(declare -f pilote echec); P='$P'; pilote '\"etat\":\"main\"' | grep -q '\"visible\":true'"
sleep 0.5

# ---- 1. A menu of three items, one checked, popped over main.
avant=$(fenetres_visibles)
r=$(js 'window.__menus = [];
  await velto.listen("velto://menu", e => window.__menus.push(e.payload));
  const m = await velto.invoke("plugin:menu|new", {kind: "Menu", items: [
    {kind: "MenuItem", id: "premier", text: "Premier"},
    {kind: "Check", id: "deuxieme", text: "Deuxième", checked: true},
    {kind: "MenuItem", id: "troisieme", text: "Troisième"}]});
  return await velto.invoke("plugin:menu|popup", {rid: m.rid, at: {x: 40, y: 40}})')
echo "$r" | grep -q '"ok":null' || echec "menu|popup : $r"
# The popup: a new visible window of a real size (GTK keeps small helper windows off screen).
surgie=
for _ in $(seq 50); do
  for w in $(comm -13 <(echo "$avant") <(fenetres_visibles)); do
    eval "$(xdotool getwindowgeometry --shell "$w")"
    [ "$X" -ge 0 ] && [ "$Y" -ge 0 ] && [ "$HEIGHT" -gt 20 ] && surgie=$w
  done
  [ -n "$surgie" ] && break
  sleep 0.1
done
[ -n "$surgie" ] || echec "aucune nouvelle fenêtre visible après menu|popup : $(for w in $(fenetres_visibles); do xwininfo -id $w | grep -E 'id:|Absolute|Width|Height' | tr '\n' ' '; echo; done)"
xwininfo -id "$surgie" -all | grep -q 'Override Redirect State: yes' || echec "la fenêtre du menu n’est pas override-redirect"
eval "$(xdotool getwindowgeometry --shell "$surgie")"
# The third item, in the lower sixth of the menu.
cx=$(( X + WIDTH / 2 )); cy=$(( Y + HEIGHT * 5 / 6 ))
xdotool mousemove "$cx" "$cy"; sleep 0.3; xdotool click 1
attendre "le choix de « Troisième » atteint la page" sh -c "$(declare -f pilote js echec); P='$P'; \
  js 'return window.__menus' | grep -q '\"ok\":\[\"troisieme\"\]'"
attendre "le menu se ferme" sh -c "! xdotool search --onlyvisible --name '.*' | grep -qx '$surgie'"

# ---- 2. A tray icon with a menu of two items, read by the host over dbusmenu.
r=$(js 'const m = await velto.invoke("plugin:menu|new", {kind: "Menu", items: [
    {kind: "MenuItem", id: "relever", text: "Relever le courrier"},
    {kind: "MenuItem", id: "pause", text: "Mettre en pause"}]});
  return (await velto.invoke("plugin:tray|new", {id: "icone-page", menu: m.rid, tooltip: "Page"})).id')
echo "$r" | grep -q '"ok":"icone-page"' || echec "tray|new : $r"
inscrits() { gdbus call --session --dest org.kde.StatusNotifierWatcher --object-path /StatusNotifierWatcher \
  --method org.freedesktop.DBus.Properties.Get org.kde.StatusNotifierWatcher RegisteredStatusNotifierItems; }
service=
for _ in $(seq 150); do
  for s in $(inscrits | grep -o "org.kde.StatusNotifierItem-$app-[0-9]*"); do
    gdbus call --session --dest "$s" --object-path /StatusNotifierItem --method org.freedesktop.DBus.Properties.Get \
      org.kde.StatusNotifierItem Id 2>/dev/null | grep -q "'icone-page'" && service=$s
  done
  [ -n "$service" ] && break
  sleep 0.1
done
[ -n "$service" ] || echec "l’icône de la page ne s’inscrit pas auprès du surveillant : $(inscrits)"
disposition=$(gdbus call --session --dest "$service" --object-path /MenuBar --method com.canonical.dbusmenu.GetLayout -- 0 -1 '[]')
echo "$disposition" | grep -q "'Relever le courrier'" || echec "GetLayout sans « Relever le courrier » : $disposition"
echo "$disposition" | grep -q "'Mettre en pause'" || echec "GetLayout sans « Mettre en pause » : $disposition"
# The shell's own icon stays as it is, beside the page's.
[ "$(inscrits | grep -o "org.kde.StatusNotifierItem-$app-[0-9]*" | sort -u | wc -l)" -ge 2 ] \
  || echec "l’icône du programme devait rester inscrite : $(inscrits)"
numero=$(echo "$disposition" | python3 -c "import re,sys; t=sys.stdin.read(); print(re.search(r\"\((\d+), \{[^}]*'label': <'Mettre en pause'>\", t).group(1))")
gdbus call --session --dest "$service" --object-path /MenuBar --method com.canonical.dbusmenu.Event "$numero" clicked '<0>' 0 >/dev/null
attendre "le clic sur « Mettre en pause » atteint la page" sh -c "$(declare -f pilote js echec); P='$P'; \
  js 'return window.__menus' | grep -q '\"ok\":\[\"troisieme\",\"pause\"\]'"

printf '{"id":0,"fenetre":"main","js":"velto.invoke(\\"quitter_l_application\\", {}); return true"}\n' > "$P/entree"
rc=0; wait $app || rc=$?
app=
[ "$rc" = 0 ] || echec "le programme devait finir avec 0 (et non $rc)"
echo "ok"
