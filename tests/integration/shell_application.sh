#!/usr/bin/env bash
# The desktop application end to end, under the test environment's X server,
# window manager and session bus: start, the page's calls over the bridge, the
# launcher badge on the bus, closing "main", a second launch, a host-mode launch
# beside it, a remote page, quitting. The test build's pilot (VELTO_PILOTE_ESSAIS)
# evaluates JavaScript in the windows and reports their state.
set -euo pipefail
B=$(cd "$1" && pwd)
T=$(mktemp -d /tmp/velto-shell.XXXXXX)
export HOME=$T XDG_DATA_HOME=$T/donnees XDG_CONFIG_HOME=$T/config XDG_CACHE_HOME=$T/cache NO_AT_BRIDGE=1
mkfifo "$T/entree"
pids=()
nettoyer() { for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done; }
trap nettoyer EXIT
source "$(cd "$(dirname "$0")/../environnement" && pwd)/pilote.sh"

dbus-monitor --session "type='signal',interface='com.canonical.Unity.LauncherEntry'" > "$T/bus" 2>/dev/null &
pids+=($!)

VELTO_PILOTE_ESSAIS=$T "$B/veltosuite" 2>"$T/erreurs" &
app=$!
pids+=($app)

# The stand-in interface asks for ready_to_show once its listeners are set.
pret() { [ "$(js 'return !!(window.veltoEssais && window.veltoEssais.pret)')" = true ]; }
attendre "l’interface n’est pas prête" pret
etat=$(piloter '{"etat":"main"}')
egal "$(jq -c '[.visible, .minimisee, .adresse]' <<<"$etat")" '[true,false,"velto://localhost/index.html"]' "main après ready_to_show"
attendre "main n’est pas à l’écran" xdotool search --onlyvisible --name '^VeltoSuite$'
# main stayed hidden until the page called ready_to_show.
traces=$(jq -r 'select(.trace) | .trace' "$T/sortie" | grep -E '^(appel ready_to_show|montree main)$' | head -2 | tr '\n' '|')
egal "$traces" "appel ready_to_show|montree main|" "ordre de ready_to_show et de l’affichage"
fenetre=$(xdotool search --onlyvisible --name '^VeltoSuite$' | head -1)

# Names outside the table, as called.
r=$(js 'const r = [];
  for (const n of ["Platform_Info", "platform_info ", "mail_list_message", "plus_rien"]) {
    try { await velto.invoke(n, {}); r.push("réponse"); } catch (e) { r.push(e); }
  }
  return r;')
egal "$r" '["Command Platform_Info not found","Command platform_info  not found","Command mail_list_message not found","Command plus_rien not found"]' "noms inconnus"

# set_unread_badge: refused values, then the largest count.
r=$(js 'const r = [];
  for (const v of [-1, 2.5, "3", 4294967296]) {
    try { await velto.invoke("set_unread_badge", {count: v}); r.push("accepté"); }
    catch (e) { r.push(e.startsWith("invalid args `count` for command `set_unread_badge`: ")); }
  }
  r.push(await velto.invoke("set_unread_badge", {count: 4294967295}));
  r.push(await velto.invoke("set_unread_badge", {count: 0}));
  return r;')
egal "$r" '[true,true,true,true,null,null]' "set_unread_badge"
# Half of a UTF-16 pair on its own, as JSON.stringify writes it, names its argument.
r=$(js 'try { await velto.invoke("set_unread_badge", {count: "\ud800"}); return "accepté"; } catch (e) { return e; }')
egal "$r" '"invalid args `count` for command `set_unread_badge`: JSON illisible à l’octet 17 (moitié de paire UTF-16 isolée)"' "moitié de paire UTF-16"
attendre "pas de signal du lanceur" grep -q 'int64 4294967295' "$T/bus"
grep -q 'string "application://VeltoSuite.desktop"' "$T/bus" || echec "identifiant du lanceur"
attendre "le badge n’est pas retiré" grep -q 'int64 0$' "$T/bus"
grep -A5 'int64 0$' "$T/bus" | grep -q 'boolean false' || echec "count-visible faux pour 0"

r=$(js 'const p = await velto.invoke("platform_info");
  return [Object.keys(p).join(","), p.os, p.arch, p.app_version, p.supports_tray, p.supports_autostart, p.os_version];')
version=$(lsb_release -rs 2>/dev/null || true)
attendue="Unknown"
if [[ $version =~ ^[0-9]+$ ]]; then attendue="$version.0.0"; fi
egal "$r" "[\"os,os_version,arch,app_version,supports_tray,supports_autostart\",\"linux\",\"x86_64\",\"1.44.0\",false,true,\"$attendue\"]" "platform_info"

# Bodies the page makes of a Blob, a File, a FormData holding a Blob: each is
# answered, as is none of a frame's; the program serves on.
r=$(js 'const pont = "velto-ipc://ipc.localhost/platform_info";
  const formulaire = new FormData();
  formulaire.append("a", new Blob(["{}"]));
  const r = [];
  for (const corps of [new Blob(["{}"]), new File(["{}"], "a.json", {type: "application/json"}), formulaire]) {
    const reponse = await fetch(pont, {method: "POST", body: corps});
    const v = await reponse.json();
    r.push([reponse.status, reponse.ok ? v.os : v]);
  }
  const cadre = document.createElement("iframe");
  document.body.appendChild(cadre);
  r.push(await cadre.contentWindow.fetch(pont, {method: "POST", body: new Blob(["{}"])}).then(x => x.status, () => "refusé"));
  cadre.remove();
  r.push((await velto.invoke("platform_info")).os);
  return r;')
egal "$r" '[[200,"linux"],[200,"linux"],[400,"Le corps de l’appel n’a pas pu être lu."],"refusé","linux"]' "corps Blob, File et FormData"

# Closing main without a tray minimizes it; the process lives on.
wmctrl -i -c "$fenetre"
minimisee() { [ "$(piloter '{"etat":"main"}' | jq -c '.minimisee')" = true ]; }
attendre "main n’est pas minimisée" minimisee
xprop -id "$fenetre" _NET_WM_STATE | grep -q _NET_WM_STATE_HIDDEN || echec "le gestionnaire ne voit pas main minimisée"
kill -0 "$app" || echec "le processus s’est arrêté à la fermeture"

# A second launch brings main forward and ends at once with status 0.
avant=$(xdotool search --name '^VeltoSuite$' | sort | tr '\n' ' ')
debut=$(date +%s)
rc=0
timeout 60 "$B/veltosuite" >/dev/null 2>&1 || rc=$?
egal "$rc" 0 "statut du second lancement"
[ $(( $(date +%s) - debut )) -lt 30 ] || echec "le second lancement a traîné"  # generous: a busy machine
deminimisee() { [ "$(piloter '{"etat":"main"}' | jq -c '[.visible, .minimisee]')" = '[true,false]' ]; }
attendre "main n’est pas revenue" deminimisee
egal "$(xdotool search --name '^VeltoSuite$' | sort | tr '\n' ' ')" "$avant" "fenêtres après le second lancement"

# A host-mode launch runs beside the application and answers its frame.
python3 -c 'import struct, sys; m = b"{\"demande\":\"essai\"}"; sys.stdout.buffer.write(struct.pack("=I", len(m)) + m)' \
  | timeout 20 "$B/veltosuite" chrome-extension://x/ > "$T/hote" || echec "le mode hôte a échoué"
[ "$(stat -c %s "$T/hote")" -gt 4 ] || echec "le mode hôte n’a pas répondu"
kill -0 "$app" || echec "l’application s’est arrêtée"

# A remote page, in a window of its own, gets no bridge; main cannot be led to it.
mkdir -p "$T/distant"
printf '<!doctype html><title>distante</title><p>distante</p>\n' > "$T/distant/page.html"
python3 -m http.server 8765 --bind 127.0.0.1 --directory "$T/distant" >/dev/null 2>&1 &
pids+=($!)
attendre "serveur distant" curl -sf http://127.0.0.1:8765/page.html
egal "$(piloter '{"ouvrir":"distante","adresse":"http://127.0.0.1:8765/page.html"}')" true "fenêtre distante"
chargee() { [ "$(piloter '{"etat":"distante"}' | jq -r '.adresse')" = http://127.0.0.1:8765/page.html ] \
  && [ "$(js 'return document.title' distante)" = '"distante"' ]; }
attendre "page distante" chargee
pont='let pont;
  try {
    const r = await fetch("velto-ipc://ipc.localhost/quitter_l_application",
                          {method: "POST", body: "{}", headers: {"Content-Type": "application/json"}});
    pont = "répondu " + r.status;
  } catch (e) { pont = "refusé"; }
  return [typeof window.velto, pont];'
egal "$(js "$pont" distante)" '["undefined","refusé"]' "pont depuis la page distante"
kill -0 "$app" || echec "l’appel distant a quitté l’application"
js 'location.href = "http://127.0.0.1:8765/page.html"; return true' >/dev/null
sleep 1
egal "$(piloter '{"etat":"main"}' | jq -r '.adresse')" velto://localhost/index.html "navigation de main"

# The interface's store "velto-secrets.json" is open; load is not granted.
r=$(js 'const s = {store: "velto-secrets.json"};
  const r = [await velto.invoke("plugin:store|get_store", s)];
  await velto.invoke("plugin:store|set", {...s, key: "essai", value: {n: 1}});
  r.push(await velto.invoke("plugin:store|get", {...s, key: "essai"}));
  try { await velto.invoke("plugin:store|load", {store: "autre.json"}); r.push("chargé"); } catch (e) { r.push(e); }
  return r;')
egal "$r" '[true,{"n":1},"L’opération « store|load » n’est pas permise à l’interface."]' "magasin de l’interface"

# quitter_l_application ends the process with status 0.
# (no answer is awaited: the process may end before the pilot writes it)
jq -nc '{id: 0, js: "velto.invoke(\"quitter_l_application\"); return true"}' > "$T/entree"
rc=0
for _ in $(seq 200); do kill -0 "$app" 2>/dev/null || break; sleep 0.05; done
wait "$app" || rc=$?
egal "$rc" 0 "statut de sortie"
# The change made just before quitting was written, privately.
secrets=$XDG_DATA_HOME/fr.veltosuite.desktop/velto-secrets.json
egal "$(cat "$secrets")" '{"essai":{"n":1}}' "velto-secrets.json"
egal "$(stat -c %a "$secrets") $(stat -c %a "$(dirname "$secrets")")" "600 700" "droits du magasin"
echo "shell_application : tout est bon"
