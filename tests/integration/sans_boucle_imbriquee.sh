#!/usr/bin/env bash
# Nothing waits in a nested main loop: with a message dialog open from the page,
# a command is answered, a tray click reaches the page, the dialog's own call
# still waits, and the tray's "Quitter" ends the program with 0 within 2 s.
set -euo pipefail
source "$2/tests/environnement/pilote.sh"

/usr/bin/python3 -m dbusmock --session -t "$2/tests/environnement/faux_surveillant_zone.py" >/dev/null 2>&1 &
pids_pilote+=($!)
nom_pris() { gdbus call --session --dest org.freedesktop.DBus --object-path /org/freedesktop/DBus \
  --method org.freedesktop.DBus.NameHasOwner "$1" | grep -q true; }
attendre "le faux surveillant ne prend pas son nom" nom_pris org.kde.StatusNotifierWatcher
demarrer_application "$1"
inscrits() { gdbus call --session --dest org.kde.StatusNotifierWatcher --object-path /StatusNotifierWatcher \
  --method org.freedesktop.DBus.Properties.Get org.kde.StatusNotifierWatcher RegisteredStatusNotifierItems; }
inscrit() { inscrits | grep -q "StatusNotifierItem-$app-"; }
attendre "l’élément de la zone ne s’inscrit pas" inscrit
service=$(inscrits | grep -o "org.kde.StatusNotifierItem-$app-[0-9]*")
clic_zone() {  # the dbusmenu item: 3 « Nouveau message », 6 « Quitter »
  gdbus call --session --dest "$service" --object-path /MenuBar --method com.canonical.dbusmenu.Event "$1" clicked '<0>' 0 >/dev/null
}

js 'window.__actions = []; await velto.listen("velto://tray-action", e => window.__actions.push(e.payload));
  window.__dialogue = "en attente";
  velto.invoke("plugin:dialog|message", {message: "Supprimer le dossier ?", titre: "Confirmation", genre: "question"})
    .then(v => window.__dialogue = v, e => window.__dialogue = "erreur " + e);
  return true' >/dev/null
dialogue_ouvert() { wmctrl -l | grep -q " Confirmation$"; }
attendre "le dialogue ne s’ouvre pas" dialogue_ouvert

clic_zone 3
egal "$(js 'return typeof await velto.invoke("platform_info", {})')" '"object"' "platform_info pendant le dialogue"
action_recue() { [ "$(js 'return window.__actions')" = '["new_mail"]' ]; }
attendre "le clic de la zone n’arrive pas à la page pendant le dialogue" action_recue
egal "$(js 'return window.__dialogue')" '"en attente"' "réponse du dialogue encore ouvert"
dialogue_ouvert || echec "le dialogue devait rester ouvert"

clic_zone 6
fini() { ! kill -0 "$app" 2>/dev/null; }
patienter fini
fini || echec "« Quitter » pendant un dialogue devait finir le programme"
set +e
wait "$app"
statut=$?
set -e
egal "$statut" 0 "code de sortie de « Quitter » pendant un dialogue"
echo "sans boucle imbriquée : ok"
