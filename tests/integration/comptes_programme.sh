#!/usr/bin/env bash
# The keyring under the running program, through its test pilot, on the test
# environment's session bus (which starts no keyring of its own), with Dovecot
# and the cloud double: gnome-keyring killed and a new one started on its files
# (the account, its mail and its vault answer again without a restart), no
# keyring at all, then a keyring that never answers (signing in answers within
# one wait).
# Usage: comptes_programme.sh BUILD_DIR SOURCE_DIR
source "$(dirname "$0")/../environnement/debut_script.sh" "$@"
source "$ENV/pilote.sh"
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

echo "== gnome-keyring killed, a new one started on the same files"
tuer_trousseau
(VELTO_MAISON=$MAISON; source "$ENV/trousseau.sh")
attendre "le nouveau trousseau ne prend pas son nom" sur_le_bus
egal "$(compte)" '{"username":"alice@courriel.test","erreur":null}' "compte après le redémarrage"
egal "$(dossiers)" "$avant_dossiers" "dossiers après le redémarrage"
egal "$(coffre)" '{"pret":true,"situation":"nouveau","erreur":null}' "coffre après le redémarrage"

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
