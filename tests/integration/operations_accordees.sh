#!/usr/bin/env bash
# The grants at the bridge, against the running program: every operation the
# grants hold for "main" is offered and answers from the application's own
# content; every other one is refused by its name before it runs. Also: the
# save dialog answers later while other calls go on, restart and exit.
set -euo pipefail
source "$2/tests/environnement/pilote.sh"
demarrer_application "$1"

operations=$(piloter '{"operations":true}')
accordees=$(jq -c '[.[] | select(.accordee) | .nom]' <<<"$operations")
refusees=$(jq -c '[.[] | select(.accordee | not) | .nom]' <<<"$operations")
[ "$(jq length <<<"$accordees")" -gt 0 ] && [ "$(jq length <<<"$refusees")" -gt 0 ] || echec "liste des opérations"
absentes=$(jq -c '[.[] | select(.accordee and (.offerte | not)) | .nom]' <<<"$operations")
egal "$absentes" "[]" "opérations accordées que la fenêtre n’offre pas"

# Each granted operation, called once. Those that act on a window name one
# that does not exist; the dialog and the process are called on their own below.
js "window.__table = null;
(async () => {
  const noms = $accordees;
  const a_part = new Set(['dialog|save', 'process|exit', 'process|restart']);
  const sans_reponse = Symbol();
  const r = {introuvables: [], muettes: [], appelees: 0};
  for (const nom of noms) {
    if (a_part.has(nom)) continue;
    const args = /^(window|webview)\\|/.test(nom) ? {label: 'nulle-part'} : {};
    const delai = new Promise(ok => setTimeout(() => ok(sans_reponse), 20000));
    let v;
    try { v = await Promise.race([velto.invoke('plugin:' + nom, args), delai]); } catch (e) { v = e; }
    r.appelees++;
    if (v === sans_reponse) r.muettes.push(nom);
    else if (typeof v === 'string' && v === 'Command plugin:' + nom + ' not found') r.introuvables.push(nom);
  }
  window.__table = r;
})();
return true" >/dev/null
table_finie() { [ "$(js 'return window.__table !== null')" = true ]; }
for _ in $(seq 240); do table_finie && break; sleep 0.5; done
table_finie || echec "les opérations accordées ne répondent pas toutes"
table=$(js 'return window.__table')
egal "$(jq -c '.introuvables' <<<"$table")" "[]" "opérations accordées introuvables"
egal "$(jq -c '.muettes' <<<"$table")" "[]" "opérations accordées sans réponse"
egal "$(jq '.appelees' <<<"$table")" "$(( $(jq length <<<"$accordees") - 3 ))" "opérations appelées"

# Every other operation of the layer, and names it does not know, are refused
# by name; none runs (the open dialog would show a window).
fenetres_avant=$(xdotool search --onlyvisible --pid "$app" | sort | tr '\n' ' ')
refus=$(js "const r = [];
for (const nom of [...$refusees, 'inconnu|rien', 'window|Minimize']) {
  let v;
  try { v = await velto.invoke('plugin:' + nom, {}); } catch (e) { v = e; }
  if (v !== 'L’opération « ' + nom + ' » n’est pas permise à l’interface.') r.push([nom, v]);
}
return r")
egal "$refus" "[]" "opérations refusées"
for nom in 'dialog|open' 'os|hostname' 'store|load'; do
  jq -e --arg n "$nom" 'index($n) != null' <<<"$refusees" >/dev/null || echec "« $nom » devait être refusée"
done
sleep 0.5
egal "$(xdotool search --onlyvisible --pid "$app" | sort | tr '\n' ' ')" "$fenetres_avant" "fenêtres après les refus"

# The save dialog answers when it closes; meanwhile the page's calls are answered.
js 'window.__enregistrer = null; velto.invoke("plugin:dialog|save", {}).then(v => window.__enregistrer = ["ok", v], e => window.__enregistrer = ["erreur", e]); return true' >/dev/null
dialogue() { for w in $(xdotool search --onlyvisible --pid "$app"); do
  [ "$(xdotool getwindowname "$w")" != VeltoSuite ] && echo "$w" && return 0; done; return 1; }
attendre "le dialogue d’enregistrement ne s’ouvre pas" dialogue
[ "$(js 'return (await velto.invoke("platform_info", {})) !== null')" = true ] || echec "commande pendant le dialogue"
egal "$(js 'return window.__enregistrer')" null "réponse du dialogue avant sa fermeture"
wmctrl -ic "$(dialogue)"
attendre "le dialogue fermé ne répond pas" bash -c "$(declare -f piloter js echec); T='$T'; [ \"\$(js 'return window.__enregistrer')\" = '[\"ok\",null]' ]"

# Restart: the same process runs the program again and loads a fresh page.
js 'window.__avant = true; return true' >/dev/null
printf '{"id":1,"fenetre":"main","js":"velto.invoke(\\"plugin:process|restart\\", {}); return true"}\n' > "$T/entree"
apres_redemarrage() { [ "$(js 'return window.__avant === undefined && !!(window.veltoEssais && window.veltoEssais.pret)' 2>/dev/null)" = true ]; }
# The program starts again in full (WebKit's processes and the page): the
# ceiling of a first start.
JUSQUA_S=180 attendre "le redémarrage ne recharge pas le programme" apres_redemarrage
kill -0 "$app" || echec "le processus a disparu au redémarrage"

# Exit with the code asked for.
printf '{"id":2,"fenetre":"main","js":"velto.invoke(\\"plugin:process|exit\\", {code: 3}); return true"}\n' > "$T/entree"
set +e
wait "$app"
statut=$?
set -e
egal "$statut" 3 "code de sortie"
echo "opérations accordées et refusées : ok"
