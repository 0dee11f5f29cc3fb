#!/usr/bin/env bash
# The document-editor windows in the running program, against the cloud test
# double and gnome-keyring: the credentials check and what the editor page's
# request carries, the window and its profile folder, the document numbers,
# navigation by real clicks and without a gesture (a stand-in gio records what
# reaches the desktop, an outside host logs what reaches it), no bridge in the
# editor window, forgetting the session while the profiles are held, and
# forgetting it again and again right after the page stored a cookie.
# Usage: editeur_docs.sh BUILD_DIR SOURCE_DIR
MONTAGES_PROPRES=1  # the trust store below changes for this script alone
source "$(dirname "$0")/../environnement/debut_script.sh" "$@"
source "$ENV/pilote.sh"
source "$ENV/trousseau.sh"
CA="$BUILD/essais/ca.pem"
NUAGE=https://cloud.nuage.test
DEHORS=https://dehors.test:8443

# The whole suite shares this namespace: the trust store and the address go back as they were.
nettoyer() {
  arreter_pilote 2>/dev/null || true; kill "${dehors:-}" 2>/dev/null || true; bash "$ENV/faux_nuage.sh" arreter || true
  umount /etc/ssl/certs/ca-certificates.crt 2>/dev/null || true
  ip addr del 10.254.254.1/32 dev lo 2>/dev/null || true
}
trap nettoyer EXIT
bash "$ENV/ca_systeme.sh" "$BUILD"
# WebKit resolves names with AI_ADDRCONFIG, which finds nothing while loopback
# holds only 127.0.0.1: a private address on loopback, reaching nowhere.
ip addr add 10.254.254.1/32 dev lo
bash "$ENV/faux_nuage.sh" demarrer "$BUILD"
O="$VELTO_ESPACE/dehors"; mkdir -p "$O"
bash "$ENV/certificat.sh" "$BUILD" "$O/srv" dehors.test
python3 "$ENV/hote_exterieur.py" "$O/srv.pem" "$O/srv.key" 8443 2>"$O/log" &
dehors=$!
export VELTO_JOURNAL_GIO="$VELTO_ESPACE/gio.journal"; : > "$VELTO_JOURNAL_GIO"
export PATH="$ENV/faux_gio:$PATH"

cloud() { curl -sf --cacert "$CA" "$NUAGE/_controle/$1" "${@:2}"; }
recus_dehors() { curl -sf --cacert "$CA" "$DEHORS/_recus"; }
attendre "l’hôte extérieur ne répond pas" recus_dehors
garder_compte() {  # SERVER [PASSWORD]: the account in the keyring, with its password or none
  printf '{"server":"%s","username":"alice","display_name":"Alice","user_id":"alice"}' "$1" |
    secret-tool store --label=VeltoSuite service fr.veltosuite.desktop username account
  secret-tool clear service fr.veltosuite.desktop username "$1|alice" 2>/dev/null || true
  [ -z "${2:-}" ] || printf '%s' "$2" |
    secret-tool store --label=VeltoSuite service fr.veltosuite.desktop username "$1|alice"
}

# invoquer NAME ARGS-JSON: {"ok":…} or {"erreur":…}, from the interface in "main".
invoquer() {
  js "try { return {ok: await veltoEssais.invoke('$1', $2)}; } catch (e) { return {erreur: String(e)}; }"
}
fenetres() { piloter '{"fenetres":true}'; }
fenetre() { fenetres | jq -c --arg l "$1" '.[] | select(.label == $l)'; }
adresse() { piloter "$(jq -nc --arg l "$1" '{etat: $l}')" | jq -r .adresse; }
entree_journal() {  # the double's last logged GET of a path
  cloud journal | jq -c --arg c "$1" '[.[] | select(.methode == "GET" and .chemin == $c)] | last // empty'
}
journal_gio() { cat "$VELTO_JOURNAL_GIO"; }
page_prete() { [ "$(js 'return document.getElementById("vide") !== null' "$1")" = true ]; }
page_demandee() { [ -n "$(entree_journal "$1")" ]; }
sans_editeur() { ! fenetres | grep -q '"veltodocs-'; }
visible() { fenetre "$1" | jq -e .visible; }
evenement_recu() { [ "$(js "return veltoEssais.evenements.filter(e => e.event === '$1').length")" = 1 ]; }

demarrer_application "$BUILD"
processus_webkit() { pgrep -P "$app" -f 'WebKit(Network|Web)Process' | sort; }
de_main=$(processus_webkit)  # before any editor window
PROFILS="$XDG_DATA_HOME/fr.veltosuite.desktop/veltodocs"

echo "== sans mot de passe, puis avec un mot de passe que le nuage refuse"
while read -r id mdp; do
  garder_compte "$NUAGE" "$mdp"
  egal "$(invoquer veltodocs_ouvrir "{fileId: '$id'}")" '{"ok":null}' "veltodocs_ouvrir $id"
  attendre "la page de l’éditeur $id n’est pas demandée" page_demandee "/apps/onlyoffice/$id"
  e=$(entree_journal "/apps/onlyoffice/$id")
  egal "$(jq -c '[.entetes.authorization, .cookies]' <<<"$e")" '[null,{}]' "la page $id sans en-tête ni cookie"
done <<CAS
124
125 mauvais
CAS
egal "$(cloud journal | jq -c '[.[] | select(.chemin == "/ocs/v2.php/cloud/user") | .statut]')" '[401]' \
  "une seule vérification, refusée"
egal "$(invoquer veltodocs_oublier_session '{}')" '{"ok":null}' "oublier la session"
attendre "les fenêtres de l’éditeur restent" sans_editeur
attendre "les profils restent" test ! -e "$PROFILS"

echo "== avec le mot de passe et la vérification acceptée"
garder_compte "$NUAGE" secret-alice
cloud journal/vider -X POST >/dev/null
egal "$(invoquer veltodocs_ouvrir "{fileId: '123'}")" '{"ok":null}' "veltodocs_ouvrir 123"
attendre "la page de l’éditeur n’est pas demandée" page_demandee /apps/onlyoffice/123
e=$(entree_journal /apps/onlyoffice/123)
egal "$(jq -r .entetes.authorization <<<"$e")" "Basic $(printf 'alice:secret-alice' | base64)" "l’en-tête Authorization"
egal "$(jq -c .cookies <<<"$e")" '{"cookie_test":"test"}' "le cookie de l’éditeur"
egal "$(cloud journal | jq -c '[.[] | select(.chemin == "/ocs/v2.php/cloud/user") | [.statut, .entetes["ocs-apirequest"]]]')" \
  '[[200,"true"]]' "la vérification des identifiants"
attendre "la fenêtre ne se montre pas" visible veltodocs-123
egal "$(fenetre veltodocs-123 | jq -c '[.titre, .largeur, .hauteur]')" '["VeltoDocs",1280,860]' "titre et taille"
xid=$(fenetre veltodocs-123 | jq -r .xid)
taille() { [ "$(fenetre veltodocs-123 | jq -c '[.largeur, .hauteur]')" = "$1" ]; }
retaillee() { ! taille "[1280,860]"; }
xdotool windowsize "$xid" 300 200
patienter retaillee
egal "$(fenetre veltodocs-123 | jq -c '[.largeur >= 820, .hauteur >= 560]')" '[true,true]' "la taille minimale"
xdotool windowsize "$xid" 1280 860
attendre "la fenêtre ne reprend pas sa taille" taille "[1280,860]"
attendre "le magasin de cookies n’est pas écrit" sh -c "ls '$PROFILS'/*/cookies.sqlite"
profil=$(ls "$PROFILS")
[[ "$profil" =~ ^[0-9a-f]{16}$ ]] || echec "le dossier de profil « $profil »"
egal "$(stat -c %a "$PROFILS/$profil")" 700 "les droits du profil"
egal "$(invoquer veltodocs_ouvrir "{fileId: '123'}")" '{"ok":null}' "le second appel"
egal "$(fenetres | jq '[.[] | select(.label == "veltodocs-123")] | length')" 1 "une seule fenêtre"

echo "== la navigation, par de vrais clics"
editeur() {  # back to the editor page in window veltodocs-123
  js "location.href = '$NUAGE/apps/onlyoffice/123'; return true" veltodocs-123 >/dev/null
  attendre "la page de l’éditeur ne revient pas" page_prete veltodocs-123
}
cliquer() {  # cliquer ELEMENT-ID: a real click at the element's centre
  local xy
  xy=$(js "const r = document.getElementById('$1').getBoundingClientRect();
           return [Math.round(r.left + r.width / 2), Math.round(r.top + r.height / 2)]" veltodocs-123)
  xdotool windowactivate --sync "$xid" 2>/dev/null || true
  xdotool mousemove --window "$xid" "$(jq '.[0]' <<<"$xy")" "$(jq '.[1]' <<<"$xy")" click 1
  sleep 1  # what must not happen has had its chance; what must is waited for below
}
adresse_est() { [ "$(adresse "$1")" = "$2" ]; }
gio_est() { [ "$(journal_gio)" = "$1" ]; }
attendre "la page de l’éditeur n’est pas chargée" page_prete veltodocs-123
# element | address the window shows afterwards ("=" the editor page) | line gio gets ("-" none)
while IFS='|' read -r id apres ouvert; do
  echo "-- $id"
  editeur
  : > "$VELTO_JOURNAL_GIO"
  avant=$(fenetres | jq length)
  cliquer "$id"
  [ "$apres" = "=" ] && apres="$NUAGE/apps/onlyoffice/123"
  patienter adresse_est veltodocs-123 "$apres"
  egal "$(adresse veltodocs-123)" "$apres" "l’adresse après $id"
  [ "$ouvert" = "-" ] && ouvert=""
  patienter gio_est "$ouvert"
  egal "$(journal_gio)" "$ouvert" "gio après $id"
  egal "$(fenetres | jq length)" "$avant" "les fenêtres après $id"
done <<CAS
vide|about:blank|-
majuscules|$NUAGE/apps/onlyoffice/majuscules|-
voisin|https://docs.nuage.test/apps/onlyoffice/voisin|-
http|=|open -- http://cloud.nuage.test/apps/onlyoffice/http
mail|=|open -- mailto:alice@courriel.test
nouvelle|=|open -- $DEHORS/nouvelle
ouvrir|=|open -- $DEHORS/ouverte
data|=|-
blob|=|-
fichier|=|-
redirection|=|-
CAS

echo "== sans geste, rien ne sort"
editeur
: > "$VELTO_JOURNAL_GIO"
# The page does each itself, 1.5 s after it loaded: scripts run by the pilot
# count as gestures.
while read -r action; do
  echo "-- $action"
  js "location.href = '$NUAGE/apps/onlyoffice/123?action=$action'; return true" veltodocs-123 >/dev/null
  sleep 3
  egal "$(fenetres | jq '[.[] | select(.label | startswith("veltodocs-"))] | length')" 1 "les fenêtres après $action"
  editeur
done <<'CAS'
naviguer
ouvrir
clic_http
clic_nouvelle
clic_data
redirection
CAS
egal "$(journal_gio)" "" "gio sans geste"
egal "$(recus_dehors)" '[]' "ce que l’hôte extérieur a reçu"

echo "== pas de pont dans la fenêtre de l’éditeur"
egal "$(js 'return typeof window.velto' veltodocs-123)" '"undefined"' "window.velto"
appels=$(grep -c '"trace":"appel platform_info"' "$T/sortie" || true)
egal "$(js "try { await fetch('velto-ipc://ipc.localhost/platform_info', {method: 'POST', body: '{}'}); return 'atteint'; }
            catch (e) { return 'echec'; }" veltodocs-123)" '"echec"' "le pont depuis l’éditeur"
piloter '{"emettre":"cloud-telechargement","charge":{"suivi":"s1","recus":1,"total":2}}' >/dev/null
attendre "main ne reçoit pas l’événement" evenement_recu cloud-telechargement
egal "$(grep -c '"trace":"appel platform_info"' "$T/sortie" || true)" "$appels" "aucun appel du pont depuis l’éditeur"

echo "== les numéros de document"
r=$(js "const r = [];
  for (const id of ['0', '9'.repeat(20), '', '1'.repeat(21), '+1', ' 1', '1a']) {
    try { r.push(await veltoEssais.invoke('veltodocs_ouvrir', {fileId: id})); } catch (e) { r.push(String(e)); }
  }
  return r")
refus="Ce document ne peut pas s’ouvrir dans l’éditeur complet."
egal "$r" "$(jq -nc --arg m "$refus" '[null, null, $m, $m, $m, $m, $m]')" "la table des numéros"
secret-tool clear service fr.veltosuite.desktop username account
egal "$(invoquer veltodocs_ouvrir "{fileId: '1'}")" '{"erreur":"Connectez-vous d’abord à votre compte."}' "sans compte"
garder_compte https://cloud.ailleurs.test secret
avant=$(ls "$PROFILS")
egal "$(invoquer veltodocs_ouvrir "{fileId: '1'}")" \
  '{"erreur":"Adresse refusée : https://cloud.ailleurs.test"}' "un serveur hors des domaines"
egal "$(ls "$PROFILS")" "$avant" "aucun dossier pour ce serveur"
egal "$(fenetre veltodocs-1)" "" "aucune fenêtre pour ce serveur"

echo "== oublier la session pendant que les profils sont tenus"
principale=$(fenetre main)
mkdir -p "$PROFILS/$profil/tenu"
mount -t tmpfs tmpfs "$PROFILS/$profil/tenu"
# Held until the checks below are done: a mount point in it cannot go, and a
# file in it stays open. The eraser tries for 15 s: an answer that waited for
# it would come well after the bound.
mkfifo "$T/lacher"
(exec 9<"$PROFILS/$profil/cookies.sqlite"; read -r _ <"$T/lacher"; umount "$PROFILS/$profil/tenu") &
debut=$(date +%s%N)
egal "$(invoquer veltodocs_oublier_session '{}')" '{"ok":null}' "oublier la session"
[ $(( ($(date +%s%N) - debut) / 1000000 )) -lt 10000 ] || echec "la réponse a attendu le disque"
egal "$(fenetres | jq '[.[] | select(.label | startswith("veltodocs-"))] | length')" 0 "les fenêtres de l’éditeur"
egal "$(fenetre main)" "$principale" "main"
[ -e "$PROFILS" ] || echec "les profils tenus sont partis dès le premier essai"
echo >"$T/lacher"
attendre "les profils restent" test ! -e "$PROFILS"
egal "$(invoquer veltodocs_oublier_session '{}')" '{"ok":null}' "oublier sans profils"

echo "== oublier la session juste après un cookie, vingt fois"
# The destroyed window's web processes may still write into its profile: once
# they are gone, nothing can bring the folder back.
garder_compte "$NUAGE" secret-alice
seuls_ceux_de_main() { [ "$(processus_webkit)" = "$de_main" ]; }
for tour in $(seq 1 20); do
  cloud journal/vider -X POST >/dev/null
  egal "$(invoquer veltodocs_ouvrir "{fileId: '123'}")" '{"ok":null}' "veltodocs_ouvrir, tour $tour"
  attendre "tour $tour : la page de l’éditeur n’est pas demandée" page_demandee /apps/onlyoffice/123
  # A script sent while the view still goes from about:blank to the page may
  # never be answered: the pilot gives up on it after 60 s, the next one is.
  JUSQUA_S=150 attendre "tour $tour : la page de l’éditeur n’est pas chargée" page_prete veltodocs-123
  egal "$(js "document.cookie = 'tour=$tour; max-age=3600; secure'; return document.cookie.includes('tour=$tour')" \
    veltodocs-123)" true "le cookie du tour $tour"
  egal "$(invoquer veltodocs_oublier_session '{}')" '{"ok":null}' "oublier la session, tour $tour"
  attendre "tour $tour : les fenêtres de l’éditeur restent" sans_editeur
  attendre "tour $tour : les processus de l’éditeur restent" seuls_ceux_de_main
  attendre "tour $tour : les profils restent" test ! -e "$PROFILS"
done
sleep 5  # whatever could still write has had its chance
[ ! -e "$PROFILS" ] || echec "les profils sont revenus après le dernier oubli : $(find "$PROFILS" | head)"
echo ok
