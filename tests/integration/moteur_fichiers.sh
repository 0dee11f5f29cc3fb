#!/usr/bin/env bash
# The web engine's files in the running program, started from a folder of its
# own with a relative XDG_DATA_HOME (which the base-directory rules ignore), in
# a home that other users may cross: once the main window is up and an editor
# window stored its cookie, nothing was written to the current folder, the
# engine's folders are 0700 and its cookie store 0600 (and holds the cookie),
# and nothing in the data and cache folders is open to other users, what the
# engine's processes created there included.
# Usage: moteur_fichiers.sh BUILD_DIR SOURCE_DIR
MONTAGES_PROPRES=1  # the trust store below changes for this script alone
source "$(dirname "$0")/../environnement/debut_script.sh" "$@"
source "$ENV/pilote.sh"
source "$ENV/trousseau.sh"
CA="$BUILD/essais/ca.pem"
NUAGE=https://cloud.nuage.test

nettoyer() {
  arreter_pilote 2>/dev/null || true; bash "$ENV/faux_nuage.sh" arreter || true
  umount /etc/ssl/certs/ca-certificates.crt 2>/dev/null || true
  ip addr del 10.254.254.1/32 dev lo 2>/dev/null || true
}
trap nettoyer EXIT
bash "$ENV/ca_systeme.sh" "$BUILD"
# WebKit resolves names with AI_ADDRCONFIG, which finds nothing while loopback
# holds only 127.0.0.1: a private address on loopback, reaching nowhere.
ip addr add 10.254.254.1/32 dev lo
bash "$ENV/faux_nuage.sh" demarrer "$BUILD"
printf '{"server":"%s","username":"alice","display_name":"Alice","user_id":"alice"}' "$NUAGE" |
  secret-tool store --label=VeltoSuite service fr.veltosuite.desktop username account
printf 'secret-alice' | secret-tool store --label=VeltoSuite service fr.veltosuite.desktop username "$NUAGE|alice"

dossier_pilote
# A home as a desktop gives it: the home and the base folders open to others
# (so that only the program's own modes keep them out), the program started
# from another folder.
chmod 0755 "$T"
mkdir -m 0755 -p "$T/.local/share" "$T/cache" "$T/courant"
export XDG_DATA_HOME=donnees
cd "$T/courant"
lancer_application "$BUILD"
D="$T/.local/share/fr.veltosuite.desktop"
C="$XDG_CACHE_HOME/fr.veltosuite.desktop"
# The window's engine data stays where the engine itself used to put it.
W="$T/.local/share/veltosuite" WC="$XDG_CACHE_HOME/veltosuite"

echo "== une fenêtre de l’éditeur qui garde son cookie"
page_demandee() {
  curl -sf --cacert "$CA" "$NUAGE/_controle/journal" |
    jq -e '[.[] | select(.methode == "GET" and .chemin == "/apps/onlyoffice/123" and .cookies.cookie_test == "test")] | length > 0' >/dev/null
}
egal "$(js "try { return {ok: await veltoEssais.invoke('veltodocs_ouvrir', {fileId: '123'})}; } catch (e) { return {erreur: String(e)}; }")" \
  '{"ok":null}' "veltodocs_ouvrir"
attendre "la page de l’éditeur n’est pas demandée avec son cookie" page_demandee
profil=$(ls "$D/veltodocs")
cookies_gardes() {
  python3 -c 'import sqlite3, sys
print(sqlite3.connect(sys.argv[1]).execute("select name from moz_cookies").fetchall())' \
    "$D/veltodocs/$profil/cookies.sqlite" 2>/dev/null | grep -q cookie_test
}
attendre "le cookie n’est pas dans le magasin du profil" cookies_gardes
patienter sh -c "[ -n \"\$(ls -A '$W' 2>/dev/null)\" ]"

echo "== les fichiers du moteur"
egal "$(ls -A "$T/courant")" "" "ce qui est écrit dans le dossier courant"
for d in "$W" "$WC" "$D/veltodocs/$profil" "$D/veltodocs/$profil/cache"; do
  egal "$(stat -c %a "$d")" 700 "les droits de $d"
done
egal "$(stat -c %a "$D/veltodocs/$profil/cookies.sqlite")" 600 "les droits du magasin de cookies"
egal "$(find "$T/.local/share" "$XDG_CACHE_HOME" -mindepth 1 ! -type l -perm /o=rwx -printf '%m %p\n')" "" \
  "ce qui est ouvert aux autres utilisateurs"
egal "$(setpriv --reuid=nobody --regid=nogroup --clear-groups \
  find "$T/.local/share" "$XDG_CACHE_HOME" -mindepth 1 -readable 2>/dev/null || true)" "" \
  "ce qu’un autre utilisateur peut lire"
echo ok
