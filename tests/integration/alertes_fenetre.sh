#!/usr/bin/env bash
# New-mail notifications in the running program, under the test environment's
# X server and window manager, against a python3-dbusmock notification server:
# the Notify it receives, a click that brings a minimised "main" back and tells
# the page which message to open, a closing that changes nothing, and the rule
# of silence read from the real window states and the view the page sets.
set -euo pipefail
source "$2/tests/environnement/pilote.sh"
: "${VELTO_ESPACE:?run inside tests/environnement/espace.sh}"
journal="$VELTO_ESPACE/alertes-notifications.log"
lancer_faux_notifications "$journal"
demarrer_application "$1"
attendre "main n’est pas à l’écran" xdotool search --onlyvisible --name '^VeltoSuite$'
fenetre=$(xdotool search --onlyvisible --name '^VeltoSuite$' | head -1)

js 'window.__alertes = []; await velto.listen("velto://mail-alerte", e => window.__alertes.push(e.payload)); return true' >/dev/null
signal() {
  gdbus call --session --dest org.freedesktop.Notifications --object-path /org/freedesktop/Notifications \
    --method org.freedesktop.DBus.Mock.EmitSignal org.freedesktop.Notifications "$1" "$2" "$3" >/dev/null
}
dans_journal() { python3 -c 'import sys; sys.exit(sys.argv[2] not in open(sys.argv[1]).read())' "$journal" "$1"; }
etat() { piloter '{"etat":"main"}' | jq -c '[.visible, .minimisee]'; }
est() { [ "$(etat)" = "$1" ]; }
alertes() { js 'return window.__alertes'; }
alertes_sont() { [ "$(alertes)" = "$1" ]; }
reduire() { xdotool windowminimize --sync "$fenetre"; attendre "main ne se réduit pas" est '[true,true]'; }

echo "== a click on a notification"
reduire
piloter '{"alerte":{"boite":"alice@courriel.test","titre":"Jeanne Martin","lignes":["Réunion de lundi","Dans alice@courriel.test"],"messageId":"m1@courriel.test"},"son":true}' >/dev/null
attendre "pas de Notify" dans_journal $'Notify "VeltoSuite" 0 "veltosuite" "Jeanne Martin" "Réunion de lundi\nDans alice@courriel.test" ["default", "Ouvrir"] {"sound-name": "message-new-email"} -1'
signal ActionInvoked us '[<uint32 1>, <"default">]'
attendre "main ne revient pas" est '[true,false]'
attendre "la page ne reçoit pas l’alerte" alertes_sont '[{"boite":"alice@courriel.test","messageId":"m1@courriel.test"}]'

echo "== a closing, then a click on a grouped notification"
reduire
piloter '{"alerte":{"boite":"alice@courriel.test","titre":"2 nouveaux mails dans alice@courriel.test","lignes":["a : b","c : d"],"messageId":null},"son":false}' >/dev/null
attendre "pas de second Notify" dans_journal '{"suppress-sound": True} -1'
signal NotificationClosed uu '[<uint32 2>, <uint32 2>]'
signal ActionInvoked us '[<uint32 2>, <"default">]'
sleep 0.5
egal "$(etat)" '[true,true]' "main après la fermeture"
egal "$(alertes)" '[{"boite":"alice@courriel.test","messageId":"m1@courriel.test"}]' "alertes après la fermeture"
piloter '{"alerte":{"boite":"alice@courriel.test","titre":"2 nouveaux mails dans alice@courriel.test","lignes":["a : b","c : d"]},"son":true}' >/dev/null
attendre "pas de troisième Notify" dans_journal '"2 nouveaux mails dans alice@courriel.test" "a : b'
signal ActionInvoked us '[<uint32 3>, <"default">]'
attendre "main ne revient pas (groupée)" est '[true,false]'
attendre "la page ne reçoit pas l’alerte groupée" alertes_sont '[{"boite":"alice@courriel.test","messageId":"m1@courriel.test"},{"boite":"alice@courriel.test","messageId":null}]'

echo "== the rule of silence on the real windows"
silence() { piloter '{"silence":"alice@courriel.test"}'; }
vue() { js "await velto.invoke('mail_alertes_vue', $1); return true" >/dev/null; }
focalisee() { [ "$(piloter '{"etat":"main"}' | jq -c '.focus')" = "$1" ]; }
xdotool windowactivate --sync "$fenetre"
attendre "main ne prend pas le focus" focalisee true
vue '{boite: "  ALICE@courriel.test ", dossier: "inbox"}'
egal "$(silence)" true "sous les yeux"
vue '{boite: "alice@courriel.test", dossier: " INBOX"}'
egal "$(silence)" false "dossier précédé d’un blanc"
vue '{boite: "alice@courriel.test"}'
egal "$(silence)" false "sans vue"
vue '{boite: "alice@courriel.test", dossier: "INBOX"}'
egal "$(silence)" true "sous les yeux, de nouveau"
reduire
egal "$(silence)" false "main réduite"
xdotool windowactivate --sync "$fenetre"
attendre "main ne revient pas au premier plan" focalisee true
piloter '{"ouvrir":"autre","adresse":"about:blank"}' >/dev/null
attendre "la fenêtre autre n’est pas à l’écran" xdotool search --onlyvisible --name '^autre$'
xdotool windowactivate --sync "$(xdotool search --onlyvisible --name '^autre$' | head -1)"
attendre "main garde le focus" focalisee false
egal "$(silence)" false "une autre fenêtre a le focus"
piloter '{"cacher":"main"}' >/dev/null
attendre "main reste visible" est '[false,false]'
egal "$(silence)" false "main cachée"
echo "alertes dans la fenêtre : ok"
