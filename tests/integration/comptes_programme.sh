#!/usr/bin/env bash
# The keyring under the running program, through its test pilot, on the test
# environment's session bus (which starts no keyring of its own), with Dovecot
# and the cloud double: gnome-keyring killed and a new one started on its files
# (the account, its mail and its vault answer again without a restart), no
# keyring at all, then a keyring that never answers (signing in answers within
# one wait).
# Two saves of the account at once keep one of their passwords, a save made
# right after the keyring restarts holds on the new one, and a keyring that
# takes the place of another is read at once.
# Usage: comptes_programme.sh BUILD_DIR SOURCE_DIR
source "$(dirname "$0")/../environnement/debut_script.sh" "$@"
source "$ENV/pilote.sh"
# Another keyring's files, holding another account, written by a keyring on a
# bus of its own (before ours starts, which would be replaced).
AUTRE_MAISON=$(mktemp -d "${VELTO_ESPACE:-/tmp}/autre-maison.XXXXXX")
dbus-run-session -- env VELTO_MAISON="$AUTRE_MAISON" bash -c 'source "$1/trousseau.sh"
  printf "%s" "{\"server\":\"https://cloud.nuage.test\",\"username\":\"bob@courriel.test\",\"display_name\":\"Bob\",\"user_id\":\"\"}" |
    secret-tool store --label=VeltoSuite service fr.veltosuite.desktop username account
  printf secret-bob | secret-tool store --label=VeltoSuite service fr.veltosuite.desktop \
    username "https://cloud.nuage.test|bob@courriel.test"' trousseau "$ENV"
source "$ENV/trousseau.sh"
MAISON=$HOME  # the keyring's files, for the one started after the kill
CA="$BUILD/essais/ca.pem"
faux=""
nettoyer() {
  arreter_pilote 2>/dev/null || true
  [ -z "$faux" ] || kill "$faux" 2>/dev/null || true
  bash "$ENV/faux_nuage.sh" arreter || true
  bash "$ENV/dovecot.sh" arreter || true
}
trap nettoyer EXIT
bash "$ENV/dovecot.sh" demarrer "$BUILD"
bash "$ENV/faux_nuage.sh" demarrer "$BUILD"
curl -sf --cacert "$CA" https://cloud.nuage.test/_controle/utilisateurs -H 'Content-Type: application/json' \
  --data-binary '{"alice@courriel.test": "secret-alice"}' >/dev/null
printf '{"server":"https://cloud.nuage.test","username":"alice@courriel.test","display_name":"Alice","user_id":""}' |
  secret-tool store --label=VeltoSuite service fr.veltosuite.desktop username account
printf 'secret-alice' |
  secret-tool store --label=VeltoSuite service fr.veltosuite.desktop username 'https://cloud.nuage.test|alice@courriel.test'

demarrer_application "$BUILD"

compte() { appel credentials_account '{}' | jq -c '{username, erreur}'; }
# The folders by name: the server lists them in no fixed order.
dossiers() { appel mail_list_folders '{username: "alice@courriel.test"}' | jq -cS 'if type == "array" then sort_by(.path) else . end'; }
coffre() { appel coffre_etat '{}' | jq -c '{pret, situation, erreur}'; }
sur_le_bus() {
  gdbus call --session --dest org.freedesktop.DBus --object-path /org/freedesktop/DBus \
    --method org.freedesktop.DBus.NameHasOwner org.freedesktop.secrets | grep -q true
}
tuer_trousseau() {
  local pid
  pid=$(gdbus call --session --dest org.freedesktop.DBus --object-path /org/freedesktop/DBus \
    --method org.freedesktop.DBus.GetConnectionUnixProcessID org.freedesktop.secrets | grep -o '[0-9]\+' | tail -1)
  kill -9 "$pid"
  attendre "le trousseau reste sur le bus" sh -c '! gdbus call --session --dest org.freedesktop.DBus \
    --object-path /org/freedesktop/DBus --method org.freedesktop.DBus.NameHasOwner org.freedesktop.secrets | grep -q true'
}

echo "== Before the keyring restarts"
egal "$(compte)" '{"username":"alice@courriel.test","erreur":null}' "compte"
avant_dossiers=$(dossiers)
jq -e 'type == "array" and any(.[]; .path == "INBOX")' <<<"$avant_dossiers" >/dev/null || echec "dossiers : $avant_dossiers"
egal "$(coffre)" '{"pret":true,"situation":"nouveau","erreur":null}' "coffre"

echo "== Two saves of the account at once from the page"
# Each round's two passwords: whichever save ends last, the entry holds one
# of them, and both saves answer success. The saves are of another account,
# whose passwords the mail server refuses: the background logins made
# meanwhile with them leave Alice's password unmarked.
MOT_DE_PASSE=(secret-tool lookup service fr.veltosuite.desktop username 'https://cloud.nuage.test|bob@courriel.test')
sauver() {  # PASSWORD [USER] (JavaScript expression of the call)
  echo "velto.invoke('credentials_save', {account: {server: 'https://cloud.nuage.test', username: '${2:-bob}@courriel.test',
    user_id: '', coffre_sous: '', display_name: '${2:-bob}'}, password: $1})"
}
for tour in $(seq 1 50); do
  r=$(js "try { return await Promise.all([$(sauver "'essai-a-$tour'"), $(sauver "'essai-b-$tour'")]); }
          catch (e) { return {erreur: String(e)}; }")
  egal "$r" '[null,null]' "deux enregistrements, tour $tour"
  lu=$("${MOT_DE_PASSE[@]}" || true)
  [ "$lu" = "essai-a-$tour" ] || [ "$lu" = "essai-b-$tour" ] || echec "tour $tour : le trousseau tient « $lu »"
done
egal "$(js "return await $(sauver "'secret-alice'" alice)")" null "Alice enregistrée de nouveau"

echo "== gnome-keyring killed, a new one started on the same files"
tuer_trousseau
(VELTO_MAISON=$MAISON; source "$ENV/trousseau.sh")
attendre "le nouveau trousseau ne prend pas son nom" sur_le_bus
egal "$(compte)" '{"username":"alice@courriel.test","erreur":null}' "compte après le redémarrage"
egal "$(dossiers)" "$avant_dossiers" "dossiers après le redémarrage"
egal "$(coffre)" '{"pret":true,"situation":"nouveau","erreur":null}' "coffre après le redémarrage"

echo "== A save right after each restart of the keyring"
# The connection made before speaks to a keyring that has ended: its session
# is gone with it, and the save is made again on the new keyring.
# A keyring that has just taken the name may not have opened and unlocked its
# default collection yet: the save follows once the new keyring can store.
collection_ouverte() {
  gdbus call --session --dest org.freedesktop.secrets --object-path /org/freedesktop/secrets \
    --method org.freedesktop.Secret.Service.ReadAlias default 2>/dev/null | grep -q "/collection/" &&
    gdbus call --session --dest org.freedesktop.secrets --object-path /org/freedesktop/secrets/aliases/default \
      --method org.freedesktop.DBus.Properties.Get org.freedesktop.Secret.Collection Locked 2>/dev/null |
    grep -q "false" &&
    # and it stores: an outside client's item goes in and out again.
    printf x | timeout 10 secret-tool store --label=essai essai-velto pret 2>/dev/null &&
    timeout 10 secret-tool clear essai-velto pret 2>/dev/null
}
for tour in $(seq 1 20); do
  tuer_trousseau
  (VELTO_MAISON=$MAISON; source "$ENV/trousseau.sh")
  attendre "le nouveau trousseau n’ouvre pas sa collection" collection_ouverte
  r=$(js "try { return await $(sauver "'apres-redemarrage-$tour'"); } catch (e) { return {erreur: String(e)}; }")
  egal "$r" null "enregistrement juste après le redémarrage $tour"
  egal "$("${MOT_DE_PASSE[@]}")" "apres-redemarrage-$tour" "mot de passe après le redémarrage $tour"
done
# Later reads go to the new keyring as well.
sleep 5
egal "$("${MOT_DE_PASSE[@]}")" apres-redemarrage-20 "mot de passe lu 5 s plus tard"
egal "$(compte)" '{"username":"bob@courriel.test","erreur":null}' "compte 5 s après les redémarrages"
egal "$(js "return await $(sauver "'secret-alice'" alice)")" null "Alice enregistrée de nouveau"
# The mail server marks the folders it has seen since (\\UnMarked): the paths are compared.
egal "$(dossiers | jq -c 'map(.path)')" "$(jq -c 'map(.path)' <<<"$avant_dossiers")" "dossiers 5 s après les redémarrages"

echo "== A new keyring holding another account"
# Its files were written before the test began: started in place of the
# running one, it announces nothing, and the program's next reads go to it
# all the same.
d=$(dossiers); jq -e "type == \"array\"" <<<"$d" >/dev/null || echec "dossiers d’Alice avant le nouveau trousseau : $d"
tuer_trousseau
(VELTO_MAISON=$AUTRE_MAISON; source "$ENV/trousseau.sh")
attendre "le nouveau trousseau ne prend pas son nom" sur_le_bus
# The mail command first: no failed call has told the program of the change.
r=$(appel mail_list_folders '{username: "bob@courriel.test"}')
jq -e 'type == "array" and any(.[]; .path == "INBOX")' <<<"$r" >/dev/null || echec "dossiers de Bob : $r"
egal "$(compte)" '{"username":"bob@courriel.test","erreur":null}' "compte du nouveau trousseau"

echo "== No keyring at all"
INJOIGNABLE="Le trousseau du système ne répond pas (GNOME Keyring ou KWallet) : "
tuer_trousseau
en_francais() {  # WHAT TEXT (the mail commands put their error code before it)
  [[ "$2" == "$INJOIGNABLE"* || "$2" == "secret_absent: $INJOIGNABLE"* ]] || echec "$1 sans trousseau : $2"
}
en_francais compte "$(appel credentials_account '{}' | jq -r .erreur)"
en_francais dossiers "$(appel mail_list_folders '{username: "alice@courriel.test"}' | jq -r .erreur)"
r=$(appel coffre_etat '{}')
egal "$(jq -c .pret <<<"$r")" false "coffre sans trousseau"
en_francais coffre "$(jq -r .erreur <<<"$r")"

echo "== A keyring that never answers"
/usr/bin/python3 -m dbusmock --session --template "$ENV/faux_secret_service.py" -p '{"mode": "muet"}' >/dev/null 2>&1 &
faux=$!
attendre "le trousseau muet ne prend pas son nom" sur_le_bus
debut=$(date +%s%N)
r=$(appel credentials_save "{account: {server: 'https://cloud.nuage.test', username: 'alice@courriel.test',
  user_id: '', coffre_sous: '', display_name: 'Alice'}, password: 'secret-alice'}")
ms=$((($(date +%s%N) - debut) / 1000000))
egal "$(jq -r .erreur <<<"$r")" "${INJOIGNABLE}aucune réponse en 25 s" "connexion, trousseau muet"
echo "credentials_save answered in $ms ms"
[ "$ms" -lt 30000 ] || echec "credentials_save a répondu en $ms ms"
echo "comptes_programme : tout est passé"
