#!/usr/bin/env bash
# The folder-sync state file in the running program, its writes counted with
# inotifywait: three reports within a second give one write about 1.5 s after
# the first, equal byte for byte to the compact form; a report followed at once
# by quitter_l_application is still written, by the exit step.
# Usage: synchro_dossiers.sh BUILD_DIR SOURCE_DIR (inside tests/environnement/espace.sh)
set -euo pipefail
SRC=$(cd "$2" && pwd)
source "$SRC/tests/environnement/pilote.sh"
command -v inotifywait >/dev/null || echec "inotifywait manque (paquet inotify-tools)"
demarrer_application "$1"
D=$XDG_DATA_HOME/fr.veltosuite.desktop
mkdir -p "$D"
# Reports are taken for files of a synced folder only.
Z=$T/z
mkdir -p "$Z"
piloter "$(jq -nc --arg z "$Z" '{choix: [$z]}')" >/dev/null
js 'await velto.invoke("synchro_ajouter_dossier"); return true' >/dev/null

inotifywait -m -e moved_to --format '%f' "$D" > "$T/ecritures" 2> "$T/inotify" &
pids_pilote+=($!)
attendre "inotifywait ne surveille pas" grep -q "Watches established" "$T/inotify"
ms() { echo $(( $(date +%s%N) / 1000000 )); }
ecritures() { grep -c '^synchro-dossiers.json$' "$T/ecritures" || true; }

debut=$(ms)
js "const z = $(jq -nc --arg z "$Z" '$z');
  const m = (c, e) => velto.invoke('synchro_marquer_envoye', {chemin: z + c, taille: 3, modifie: 4, ...e});
  await m('/é.txt', {etag: 'e1', nom: 'n1'});
  await new Promise(r => setTimeout(r, 300));
  await m('/a', {etag: '', nom: null});
  await new Promise(r => setTimeout(r, 300));
  await m('/é.txt', {etag: 'e2'});
  return true" >/dev/null
ecrit() { [ "$(ecritures)" -ge 1 ]; }
patienter ecrit
ecart=$(( $(ms) - debut ))
[ "$(ecritures)" = 1 ] || echec "aucune écriture de l’état"
# No sooner than the writer's delay after the first report; the delay itself is
# judged on a manual clock by the unit tests, the ceiling is a busy machine's.
[ "$ecart" -ge 1400 ] && [ "$ecart" -le 10000 ] || echec "écriture $ecart ms après le premier rapport (attendu vers 1500)"
sleep 2
egal "$(ecritures)" 1 "écritures pour trois rapports"
attendu='{"reglages":{"actif":false,"destination":"/Dossiers synchronisés"},"dossiers":[{"chemin":"Z","nom":"z"}],"envoyes":{"Z/a":{"taille":3,"modifie":4},"Z/é.txt":{"taille":3,"modifie":4,"etag":"e2"}},"derniere_erreur":null,"dernier_passage":N,"ecartes":[]}'
egal "$(sed -e 's/"dernier_passage":[0-9]*/"dernier_passage":N/' -e "s|$Z|Z|g" "$D/synchro-dossiers.json")" "$attendu" "fichier d’état"
[ "$(tail -c 1 "$D/synchro-dossiers.json" | od -An -c | tr -d ' ')" = "}" ] || echec "le fichier ne finit pas sur }"

# A report, then quitting at once: the exit step writes it.
jq -nc --arg c "$Z/sortie" '{id: 0, js: "await velto.invoke(\"synchro_marquer_envoye\", {chemin: \($c | tojson), taille: 1, modifie: 1}); velto.invoke(\"quitter_l_application\"); return true"}' > "$T/entree"
rc=0
for _ in $(seq 200); do kill -0 "$app" 2>/dev/null || break; sleep 0.05; done
wait "$app" || rc=$?
egal "$rc" 0 "statut de sortie"
grep -qF "\"$Z/sortie\":{\"taille\":1,\"modifie\":1}" "$D/synchro-dossiers.json" || echec "le rapport d’avant la sortie manque : $(cat "$D/synchro-dossiers.json")"
egal "$(ecritures)" 2 "écritures après la sortie"
echo ok
