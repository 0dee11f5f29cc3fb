#!/usr/bin/env bash
# The mail copy in the running program, through its test pilot
# (VELTO_PILOTE_ESSAIS), against a real Dovecot and gnome-keyring: the worker
# woken by a folder listing, the state, settings, per-box duration, estimate and
# correspondents commands, a refused password, a switch-off while a list
# refreshes a large folder, and Dovecot stopped.
# Usage: copie_mails_programme.sh BUILD_DIR SOURCE_DIR (inside tests/environnement/espace.sh)
source "$(dirname "$0")/../environnement/debut_script.sh" "$@"
D="${VELTO_ESPACE:?run inside tests/environnement/espace.sh}/dovecot"
source "$ENV/cas_dovecot.sh"
source "$ENV/trousseau.sh"
source "$ENV/pilote.sh"
trap 'arreter_pilote; bash "$ENV/dovecot.sh" arreter || true' EXIT

bash "$ENV/dovecot.sh" demarrer "$BUILD"
semer_dovecot "$D/dovecot.conf" alice@courriel.test INBOX 30
semer_dovecot "$D/dovecot.conf" alice@courriel.test Archives 5
semer_dovecot "$D/dovecot.conf" alice@courriel.test Trash 2
semer_dovecot "$D/dovecot.conf" alice@courriel.test Junk 1
demarrer_application "$BUILD"
C="$XDG_DATA_HOME/fr.veltosuite.desktop/cache-mail"

connecter() {  # PASSWORD
  appel credentials_save "{account: {server: 'https://cloud.nuage.test', username: 'alice@courriel.test',
    user_id: 'Alice', coffre_sous: '', display_name: ''}, password: '$1'}" >/dev/null
}
etat() { appel mail_cache_etat '{boites: ["  Alice@Courriel.test "]}'; }
# fin_de_passe JQ_TEST: waits for a state with enCours false that passes the test.
fin_de_passe() {
  for _ in $(seq 300); do
    e=$(etat)
    if jq -e ".enCours == false and ($1)" <<<"$e" >/dev/null; then echo "$e"; return 0; fi
    sleep 0.1
  done
  echec "la passe attendue n’est pas venue : $1 ; dernier état $e"
}

echo "== The worker woken by a folder listing"
connecter secret-alice
appel mail_list_folders '{username: "alice@courriel.test"}' | jq -e 'length >= 6' >/dev/null || echec "dossiers"
# Woken at once: well before the 120 s wait, the pass has begun or ended.
attendre "le travailleur ne s’est pas réveillé" sh -c "[ -f '$C/courrier.sqlite3' ]"
e=$(fin_de_passe '.corps == 35')
egal "$(jq -c '[.disponible, .messages, .corps, (.octets > 0), .derniereErreur]' <<<"$e")" '[true,35,35,true,null]' "état"
jq -e '.derniereSynchro | test("^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\dZ$")' <<<"$e" >/dev/null \
  || echec "derniereSynchro : $e"
egal "$(jq -c '[.boites[] | [.adresse, .mois, .messages, .corps]]' <<<"$e")" '[["alice@courriel.test",12,35,35]]' "boîtes"

echo "== Correspondents, estimate, one box's duration"
egal "$(appel mail_correspondants '{username: "alice@courriel.test"}' | jq -c '[.[] | [.email, .nom, .nombre]]')" \
  '[["marie@courriel.test","Marie",35]]' "correspondants"
est=$(appel mail_cache_estimer '{username: "alice@courriel.test", mois: 0}')
egal "$(jq -c '[.messages, .octets, (.octetsActuels > 0), (.placeLibre > 0)]' <<<"$est")" '[35,700000,true,true]' "estimation"
egal "$(appel mail_cache_regler_boite '{username: "Alice@courriel.test", mois: 3}' | jq -c '[.boites[] | [.adresse, .mois]]')" \
  '[["alice@courriel.test",3]]' "durée de la boîte"

echo "== Switched off, a refused duration, switched on again"
# The pilot hands objects back through the page, which does not keep the
# members' order (the unit tests compare the exact text): compared sorted.
# The new duration just above may have woken the worker: its pass can still be
# running when the copy is switched off, so enCours is read once it has ended.
egal "$(appel mail_cache_regler '{actif: false, mois: 6}' | jq -cS 'del(.enCours)')" \
  '{"actif":false,"boites":[],"corps":0,"derniereErreur":null,"derniereSynchro":null,"disponible":true,"messages":0,"mois":6,"octets":0}' \
  "copie arrêtée"
egal "$(fin_de_passe '.actif == false' | jq -c '[.actif, .mois, .messages, .corps, .octets, .derniereSynchro]')" \
  '[false,6,0,0,0,null]' "copie arrêtée, passe finie"
for f in courrier.sqlite3 courrier.sqlite3-wal courrier.sqlite3-shm; do [ ! -e "$C/$f" ] || echec "$f reste"; done
egal "$(od -An -c "$C/reglages.json" | tr -s ' ' | tr -d '\n')" \
  "$(printf '{\n  "actif": false,\n  "mois": 6\n}' | od -An -c | tr -s ' ' | tr -d '\n')" "reglages.json"
egal "$(appel mail_cache_regler '{actif: true, mois: 2}' | jq -r .erreur)" \
  "Durée inconnue : 1, 3, 6 ou 12 mois, ou tous les mails." "durée refusée"
egal "$(etat | jq -c '[.actif, .mois]')" '[false,6]' "rien n’a changé"
appel mail_cache_regler '{actif: true, mois: 12}' >/dev/null
fin_de_passe '.corps == 35' >/dev/null

echo "== The box's password refused"
connecter pas-le-bon
appel mail_cache_regler '{actif: true, mois: 12}' >/dev/null
avant=$(etat | jq -r .derniereSynchro)
e=$(fin_de_passe '.derniereErreur != null')
egal "$(jq -r .derniereErreur <<<"$e")" \
  "alice@courriel.test : La messagerie a refusé le mot de passe de votre compte VeltoSuite. C’est le même que pour le Cloud : reconnectez-vous avec « Se reconnecter ». S’il est encore refusé, choisissez-en un nouveau avec « Mot de passe oublié ? » sur l’écran de connexion." \
  "mot de passe refusé"
egal "$(jq -r .derniereSynchro <<<"$e")" "$avant" "derniereSynchro après le refus"
connecter secret-alice
appel mail_cache_regler '{actif: true, mois: 12}' >/dev/null
sleep 1
egal "$(etat | jq -r .derniereErreur)" "$(jq -r .derniereErreur <<<"$e")" "la boîte refusée reste hors de la copie"
appel mail_list_folders '{username: "alice@courriel.test"}' >/dev/null
fin_de_passe '.derniereErreur == null' >/dev/null

echo "== Switched off while a list refreshes a folder of 5,000 messages"
semer_dovecot "$D/dovecot.conf" alice@courriel.test Gros 1
appel mail_cache_regler '{actif: true, mois: 12}' >/dev/null
fin_de_passe '.messages == 36 and .corps == 36 and .derniereErreur == null' >/dev/null
# The folder made anew under the same name: its new UIDVALIDITY makes the
# list's refresh fetch all its headers again, batch after batch.
# Dovecot may answer "Mailbox was deleted under us" to an import that follows
# the deletion closely while the program's session still has the folder open:
# the import is tried again on a folder deleted once more.
for essai in 1 2 3; do
  doveadm -c "$D/dovecot.conf" mailbox delete -u alice@courriel.test Gros 2>/dev/null || true
  semer_dovecot "$D/dovecot.conf" alice@courriel.test Gros 5000 && break
  [ "$essai" != 3 ] || echec "Gros ne se remplit pas"
done
lots_d_entetes() { cat "$D"/rawlog/*.in 2>/dev/null | grep -c 'UID FETCH .*BODYSTRUCTURE' || true; }
avant=$(lots_d_entetes)
js 'window.__liste = null;
  velto.invoke("mail_list_messages", {username: "alice@courriel.test", folder: "Gros", limit: 50, offset: 0, fresh: true})
    .then(r => window.__liste = {messages: r.length}, e => window.__liste = {erreur: String(e)});
  return true' >/dev/null
for _ in $(seq 300); do [ "$(lots_d_entetes)" -ge $((avant + 2)) ] && break; sleep 0.1; done
[ "$(lots_d_entetes)" -ge $((avant + 2)) ] || echec "la liste ne rafraîchit pas Gros lot après lot"
egal "$(js 'return window.__liste')" null "la liste finie avant l’arrêt de la copie"
appel mail_cache_regler '{actif: false, mois: 12}' >/dev/null
for _ in $(seq 300); do [ "$(js 'return window.__liste')" != null ] && break; sleep 0.1; done
egal "$(js 'return window.__liste')" '{"messages":50}' "la liste, servie par le serveur"
# The worker woken by the switch-off has ended its pass too: nothing comes back.
fin_de_passe '.actif == false' >/dev/null
for f in courrier.sqlite3 courrier.sqlite3-wal courrier.sqlite3-shm; do
  [ ! -e "$C/$f" ] || echec "$f revient alors que la copie est arrêtée"
done
# Back as before: the copy on again without the big folder.
doveadm -c "$D/dovecot.conf" mailbox delete -u alice@courriel.test Gros
appel mail_cache_regler '{actif: true, mois: 12}' >/dev/null
fin_de_passe '.messages == 35 and .corps == 35 and .derniereErreur == null' >/dev/null

echo "== Dovecot stopped"
# The sessions the program keeps open end with the server.
doveadm -c "$D/dovecot.conf" kick alice@courriel.test >/dev/null 2>&1 || true
bash "$ENV/dovecot.sh" arreter
ferme() { ! (exec 3<>/dev/tcp/127.0.0.1/993) 2>/dev/null; }
attendre "Dovecot ne s’arrête pas" ferme
avant=$(etat | jq -r .derniereSynchro)
appel mail_cache_regler '{actif: true, mois: 12}' >/dev/null
e=$(fin_de_passe '.derniereErreur != null')
jq -e '.derniereErreur | startswith("alice@courriel.test : ") and (contains("la copie a servi") | not)' <<<"$e" >/dev/null \
  || echec "erreur réseau : $e"
appel mail_cache_regler '{actif: true, mois: 12}' >/dev/null
e=$(fin_de_passe '.derniereErreur | contains("la copie a servi")')
egal "$(jq -r .derniereErreur <<<"$e")" \
  "alice@courriel.test : le serveur de messagerie ne répondait pas, la copie a servi." "serveur muet"
egal "$(jq -r .derniereSynchro <<<"$e")" "$avant" "derniereSynchro quand le serveur se tait"
echo "copie_mails_programme : tout est passé"
