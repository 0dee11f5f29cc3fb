#!/usr/bin/env bash
# The notification operations against a fake notification server: the actions
# of a registered type added to a later notify, batches, the active ones closed
# on the server and their closing told to the page, nothing pending, listeners
# and channels kept as data, and their errors.
set -euo pipefail
source "$2/tests/environnement/pilote.sh"
: "${VELTO_ESPACE:?run inside tests/environnement/espace.sh}"
journal="$VELTO_ESPACE/notifications.log"
lancer_faux_notifications "$journal"
demarrer_application "$1"

js 'window.__notifs = []; await velto.listen("velto://notification", e => window.__notifs.push(e.payload)); return true' >/dev/null
egal "$(js 'const n = (o, a) => velto.invoke("plugin:notification|" + o, a ?? {});
  await n("register_action_types", {types: [{id: "courrier", actions: [{id: "lire", title: "Lire"}, {id: "archiver", title: "Archiver"}]}]});
  await n("notify", {titre: "Nouveau message", corps: "De : alice", id: 7, actionTypeId: "courrier"});
  const lot = await n("batch", {notifications: [{titre: "Un"}, {titre: "Deux"}]});
  const actives = async () => (await n("get_active")).map(a => a.id + " " + a.serverId + " " + a.title).join(", ");
  const avant = await actives();
  await n("remove_active", {ids: [7]});
  const apres = await actives();
  await n("remove_active");
  return [lot, avant, apres, await actives(), await n("get_pending"), await n("cancel", {ids: [2]})]')" \
  '[[2,3],"7 1 Nouveau message, 2 2 Un, 3 3 Deux","2 2 Un, 3 3 Deux","",[],null]' "notifications actives"
grep -q 'Notify "VeltoSuite" 0 "" "Nouveau message" "De : alice" \["lire", "Lire", "archiver", "Archiver"\]' "$journal" \
  || echec "les actions du type « courrier » : $(cat "$journal")"
fermetures() { [ "$(js 'return window.__notifs')" = '[{"fermee":1},{"fermee":1},{"fermee":1}]' ]; }
attendre "les fermetures ne reviennent pas à la page" fermetures

egal "$(js 'const n = (o, a) => velto.invoke("plugin:notification|" + o, a ?? {});
  const e = async p => { try { await p; return "passé" } catch (x) { return x } };
  await n("create_channel", {id: "courrier", name: "Courrier", importance: 4});
  await n("create_channel", {id: "rappels", name: "Rappels"});
  await n("create_channel", {id: "courrier", name: "Courrier reçu"});
  await n("delete_channel", {id: "rappels"});
  return [typeof await n("register_listener", {event: "actionPerformed"}),
          (await n("list_channels")).map(c => c.id + " " + c.name + " " + (c.importance ?? "-")),
          await e(n("notify", {titre: "x", actionTypeId: "inconnu"})), await e(n("create_channel", {id: "c"})),
          await e(n("register_listener"))]')" \
  '["number",["courrier Courrier reçu -"],"Le type d’actions « inconnu » n’est pas enregistré.","« name » est attendu (un texte).","« event » est attendu (un texte)."]' \
  "canaux, écouteurs et erreurs"
echo "notifications : ok"
