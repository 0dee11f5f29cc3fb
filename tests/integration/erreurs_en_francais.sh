#!/usr/bin/env bash
# In a C.UTF-8 session, where the system's own texts are English, the running
# program says in French what failed, through its test pilot: the cloud behind
# a certificate the system does not trust, then behind a closed port; a full
# disk under the data folder (a small tmpfs); no keyring on the session bus.
# Usage: erreurs_en_francais.sh BUILD_DIR SOURCE_DIR
MONTAGES_PROPRES=1  # the full disk below is mounted for this script alone
source "$(dirname "$0")/../environnement/debut_script.sh" "$@"
source "$ENV/pilote.sh"
source "$ENV/trousseau.sh"
export LANG=C.UTF-8 LC_ALL=C.UTF-8
unset LANGUAGE
N="$VELTO_ESPACE/nuage-autosigne"
faux=""
disque=""
nettoyer() {
  arreter_pilote 2>/dev/null || true
  [ -z "$faux" ] || kill "$faux" 2>/dev/null || true
  [ -z "$disque" ] || umount "$disque" 2>/dev/null || true
}
trap nettoyer EXIT
printf '{"server":"https://cloud.nuage.test","username":"alice","display_name":"Alice","user_id":"alice"}' |
  secret-tool store --label=VeltoSuite service fr.veltosuite.desktop username account
printf 'secret-alice' | secret-tool store --label=VeltoSuite service fr.veltosuite.desktop username 'https://cloud.nuage.test|alice'

demarrer_application "$BUILD"
DONNEES="$XDG_DATA_HOME/fr.veltosuite.desktop"
erreur() { jq -r '.erreur // "aucune erreur"' <<<"$1"; }  # the text of a command's failure

echo "== the cloud presents a certificate of its own making"
# The cloud double itself, under a self-signed certificate for its own name.
mkdir -p "$N"
openssl req -x509 -newkey rsa:2048 -nodes -keyout "$N/srv.key" -out "$N/srv.pem" -days 2 \
  -subj "/CN=cloud.nuage.test" -addext "subjectAltName=DNS:cloud.nuage.test" 2>/dev/null
python3 "$ENV/faux_nuage.py" "$N/srv.pem" "$N/srv.key" "$N/pret" 2>>"$N/serveur.log" &
faux=$!
attendre "le double du Cloud ne démarre pas : $(cat "$N/serveur.log")" test -e "$N/pret"
egal "$(erreur "$(appel hors_connexion_estimer '{distant: "/Documents"}')")" \
  "Cloud injoignable : Le certificat présenté par cloud.nuage.test n’est pas reconnu par votre système." \
  "certificat autosigné"

echo "== nothing listens on the cloud's port"
kill "$faux"; wait "$faux" 2>/dev/null || true; faux=""
egal "$(erreur "$(appel hors_connexion_estimer '{distant: "/Documents"}')")" \
  "Cloud injoignable : cloud.nuage.test refuse la connexion" "port fermé"

echo "== the disk under the data folder is full"
# The offline folders' records live there; the disk is filled before a folder
# is added, which writes them.
disque="$DONNEES/hors-connexion"
mkdir -p "$disque"
mount -t tmpfs -o size=64k,mode=0700 tmpfs "$disque"
head -c 1M /dev/zero > "$disque/plein" 2>/dev/null || true
[ "$(df --output=avail "$disque" | tail -1 | tr -d ' ')" = 0 ] || echec "le petit disque n’est pas plein"
texte=$(erreur "$(appel hors_connexion_ajouter '{distant: "/Documents/Projets", choisir: false}')")
[[ "$texte" =~ ^"Écriture impossible : $disque/"[0-9a-f]{16}".json : plus de place sur le disque"$ ]] ||
  echec "disque plein : $texte"
ls "$disque" | grep -q '\.ecriture$' && echec "un fichier temporaire reste : $(ls "$disque")"

echo "== no keyring on the session bus"
pid=$(gdbus call --session --dest org.freedesktop.DBus --object-path /org/freedesktop/DBus \
  --method org.freedesktop.DBus.GetConnectionUnixProcessID org.freedesktop.secrets | grep -o '[0-9]\+' | tail -1)
kill -9 "$pid"
attendre "le trousseau reste sur le bus" sh -c '! gdbus call --session --dest org.freedesktop.DBus \
  --object-path /org/freedesktop/DBus --method org.freedesktop.DBus.NameHasOwner org.freedesktop.secrets | grep -q true'
egal "$(erreur "$(appel credentials_account '{}')")" \
  "Le trousseau du système ne répond pas (GNOME Keyring ou KWallet) : aucun trousseau n’est démarré dans cette session" \
  "sans trousseau"
echo "erreurs_en_francais : tout est passé"
