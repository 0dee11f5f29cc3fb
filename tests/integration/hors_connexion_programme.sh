#!/usr/bin/env bash
# The offline folders in the running program, through its test pilot, against
# the cloud double, gnome-keyring, the real inotify and gio with gvfs-daemons on
# the session bus: the two background threads, a folder added and its first
# pass with its events and decoration, local names and refusals, the chooser,
# a local change and the pass it brings, a stop during a pass, browsing and
# dropping files (twenty of one name at once).
# Usage: hors_connexion_programme.sh BUILD_DIR SOURCE_DIR
MONTAGES_PROPRES=1  # the trust store below changes for this script alone
source "$(dirname "$0")/../environnement/debut_script.sh" "$@"
source "$ENV/pilote.sh"
source "$ENV/trousseau.sh"
CA="$BUILD/essais/ca.pem"
nettoyer() {
  arreter_pilote 2>/dev/null || true
  bash "$ENV/faux_nuage.sh" arreter || true
  umount /etc/ssl/certs/ca-certificates.crt 2>/dev/null || true
}
trap nettoyer EXIT
command -v gio >/dev/null || echec "gio manque (paquet libglib2.0-bin)"
[ -e /usr/share/dbus-1/services/org.gtk.vfs.Metadata.service ] || echec "gvfs-daemons manque"
bash "$ENV/ca_systeme.sh" "$BUILD"
bash "$ENV/faux_nuage.sh" demarrer "$BUILD"

cloud() { curl -sf --cacert "$CA" "https://cloud.nuage.test/_controle/$1" "${@:2}"; }
poster() { cloud "$1" -H 'Content-Type: application/json' --data-binary "$2" >/dev/null; }
semer() {  # CLOUD_PATH LOCAL_FILE: the file's bytes at that path of the double
  jq -nc --arg c "$1" --rawfile b <(base64 -w0 "$2") '{chemin: $c, contenu_b64: $b}' |
    cloud fichier -H 'Content-Type: application/json' --data-binary @- >/dev/null
}
contenu_cloud() {  # PATH: the file's bytes on the double, in base64
  cloud "fichier?utilisateur=alice&chemin=$(jq -rn --arg c "$1" '$c | @uri')" | jq -r .contenu_b64
}
printf '{"server":"https://cloud.nuage.test","username":"alice","display_name":"Alice","user_id":"alice"}' |
  secret-tool store --label=VeltoSuite service fr.veltosuite.desktop username account
printf 'secret-alice' | secret-tool store --label=VeltoSuite service fr.veltosuite.desktop username 'https://cloud.nuage.test|alice'

# The double's tree before the program starts.
head -c 70000 /dev/urandom > "$VELTO_ESPACE/rapport.pdf"
semer /Documents/Projets/rapport.pdf "$VELTO_ESPACE/rapport.pdf"
poster fichier '{"chemin": "/Documents/Projets/sous/note.txt", "contenu": "une note\n"}'
for d in /Autre/Projets "/X/a:b?" /Y/CON /Photos /Lent; do poster dossier "$(jq -nc --arg c "$d" '{chemin: $c}')"; done
head -c 300000 /dev/urandom > "$VELTO_ESPACE/lent.bin"
semer /Lent/lent.bin "$VELTO_ESPACE/lent.bin"

demarrer_application "$BUILD"
DONNEES="$XDG_DATA_HOME/fr.veltosuite.desktop"
P="$HOME/VeltoSuite/Projets"

# invoquer NAME ARGS-JSON: {"ok":…} or {"erreur":…}, from the interface in "main".
invoquer() {
  js "try { return {ok: await veltoEssais.invoke('$1', $2)}; } catch (e) { return {erreur: String(e)}; }"
}
# The "hors-connexion" events with the page's time of arrival in ms and their
# keys in the order they came (the pilot's answers do not keep that order).
js 'window.__hc = []; await velto.listen("hors-connexion", e => window.__hc.push({t: Date.now(), cles: Object.keys(e.payload), ...e.payload})); return true' >/dev/null
evenements() { js 'return window.__hc'; }
# evenement_apres T PHASE ID: the first event of that phase for that pair after page time T.
evenement_apres() {
  evenements | jq -c --argjson t "$1" --arg p "$2" --arg id "$3" \
    'map(select(.t > $t and .phase == $p and .id == $id)) | first // empty'
}
attendre_evenement() {  # T PHASE ID: waits for it (60 s at most) and prints it
  local e fin=$((SECONDS + 60))
  while [ "$SECONDS" -lt "$fin" ]; do
    e=$(evenement_apres "$@")
    if [ -n "$e" ]; then echo "$e"; return 0; fi
    sleep 0.1
  done
  echec "pas d’événement $2 pour $3 après $1"
}
maintenant() { date +%s%3N; }
id_de() { jq -r --arg d "$2" '.ok.paires[] | select(.distant == $d) | .id' <<<"$1"; }
icone() { gio info -a metadata::custom-icon "$1" | sed -n 's/^ *metadata::custom-icon: //p'; }

echo "== the two background threads, and a request answered at once"
# Threads come and go while the names are read: a vanished one is skipped.
fils_du_programme() { for f in /proc/"$app"/task/*/comm; do cat "$f" 2>/dev/null || true; done; }
deux_fils() {
  fils=$(fils_du_programme)
  grep -qx 'hors-connexion' <<<"$fils" && grep -qx 'hors-connexion-' <<<"$fils"
}
patienter deux_fils
grep -qx 'hors-connexion' <<<"$fils" || echec "le fil hors-connexion manque : $fils"
grep -qx 'hors-connexion-' <<<"$fils" || echec "le fil hors-connexion-surveillance manque : $fils"
egal "$(invoquer hors_connexion_synchroniser '{}')" '{"ok":null}' "hors_connexion_synchroniser"
egal "$(invoquer hors_connexion_synchroniser '{id: "inconnue"}')" '{"ok":null}' "hors_connexion_synchroniser d’un id inconnu"

echo "== a folder added without the chooser, its first pass"
t=$(maintenant)
r=$(invoquer hors_connexion_ajouter '{distant: "/Documents/Projets", choisir: false}')
egal "$(jq -c '[.ok.paires[] | [.local, .nom, .distant]]' <<<"$r")" "[[\"$P\",\"Projets\",\"/Documents/Projets\"]]" "paire ajoutée"
ID=$(id_de "$r" /Documents/Projets)
attendre_evenement "$t" debut "$ID" >/dev/null
f=$(attendre_evenement "$t" fin "$ID")
egal "$(jq -cS 'del(.t, .cles)' <<<"$f")" \
  "$(jq -cS --arg id "$ID" -n '{phase: "fin", id: $id, nom: "Projets", conflits: [], erreur: null, horsLigne: false, gestes: 2, premiere: true}')" \
  "événement fin"
egal "$(jq -c .cles <<<"$f")" '["phase","id","nom","conflits","erreur","horsLigne","gestes","premiere"]' "clés de l’événement"
egal "$(evenements | jq -c --arg id "$ID" '[.[] | select(.id == $id) | .phase]')" '["debut","fin"]' "debut puis fin"
egal "$(base64 -w0 "$P/rapport.pdf")" "$(contenu_cloud /Documents/Projets/rapport.pdf)" "rapport.pdf octet pour octet"
egal "$(cat "$P/sous/note.txt")" "une note" "sous/note.txt"
egal "$(cat "$P/.directory")" "$(printf '# Posé par VeltoSuite : dossier disponible hors connexion.\n[Desktop Entry]\nIcon=%s' "$DONNEES/dossier-veltosuite.png")" ".directory"
[ "$(tail -c1 "$P/.directory" | od -An -c | tr -d ' ')" = '\n' ] || echec ".directory sans fin de ligne"
icone "$P" | grep -q 'dossier-veltosuite\.png$' || echec "icône gio : $(icone "$P")"
file "$DONNEES/dossier-veltosuite.png" | grep -q 'PNG image data, 256 x 256, 8-bit/color RGBA' || echec "image de l’icône"

echo "== local names and refusals"
r=$(invoquer hors_connexion_ajouter '{distant: "/Autre/Projets", choisir: false}')
egal "$(jq -r '.ok.paires[] | select(.distant == "/Autre/Projets") | .local' <<<"$r")" "$P 2" "second Projets"
r=$(invoquer hors_connexion_ajouter '{distant: "/X/a:b?", choisir: false}')
egal "$(jq -r '.ok.paires[] | select(.distant == "/X/a:b?") | .local' <<<"$r")" "$HOME/VeltoSuite/a_b_" "a:b?"
r=$(invoquer hors_connexion_ajouter '{distant: "/Y/CON", choisir: false}')
egal "$(jq -r '.ok.paires[] | select(.distant == "/Y/CON") | .local' <<<"$r")" "$HOME/VeltoSuite/Dossier du Cloud" "CON"
egal "$(invoquer hors_connexion_ajouter '{distant: "/Documents", choisir: false}')" \
  '{"erreur":"« /Documents/Projets » est déjà disponible hors connexion, ou le contient."}' "/Documents"
for d in /Autre/Projets "/X/a:b?" /Y/CON; do
  invoquer hors_connexion_arreter "{id: '$(id_de "$r" "$d")'}" | jq -e '.ok' >/dev/null || echec "arrêt de $d"
done

echo "== the chooser"
# choisir JSON: the chooser answers that list of paths (null: cancelled).
choisir() {
  piloter "$(jq -nc --argjson c "$1" '{choix: $c}')" >/dev/null
  invoquer hors_connexion_ajouter '{distant: "/Photos", choisir: true}'
}
ln -s "$HOME" "$T/maison"
mkdir -p "$DONNEES/interne"; ln -s "$DONNEES/interne" "$T/interne"
while IFS='|' read -r chemin texte; do
  egal "$(choisir "$(jq -nc --arg c "$chemin" '[$c]')")" "$(jq -nc --arg e "$texte" '{erreur: $e}')" "choix de $chemin"
done <<EOF
$HOME|Choisissez un dossier précis, pas votre dossier personnel entier.
$T/maison|Choisissez un dossier précis, pas votre dossier personnel entier.
/|Choisissez un dossier, pas la racine d’un disque.
$T/interne|Ce dossier appartient à VeltoSuite lui-même.
EOF
grep -qx '{"trace":"choix Choisir le dossier du PC"}' "$T/sortie" || echec "titre du dialogue"
egal "$(choisir null | jq -c '[.ok.paires[].distant]')" '["/Documents/Projets"]' "dialogue fermé sans choix"

echo "== a local change brings one pass about 4 s later; ignored names none"
# The watches the program holds, by inode.
veilles() { for f in /proc/"$app"/fdinfo/*; do grep -h '^inotify' "$f" 2>/dev/null; done | sed 's/ sdev.*//' | tr '\n' ' '; }
# The watcher takes up a new pair at its next refresh, at most 15 s after the
# pair was added: the change is made once the folder is watched.
ino=$(stat -c %i "$P" | xargs printf 'ino:%x')
surveille() { grep -q " $ino\b" <<<" $(veilles)"; }
patienter surveille
surveille || echec "$P n’est pas surveillé une minute après son ajout ; veilles : $(veilles)"
sleep 1
t=$(maintenant)
echo x > "$P/a.txt"
d=$(attendre_evenement "$t" debut "$ID")
# At least the settling after the write; the ceiling is a busy machine's, far
# below the loop's next cycle (the settling's length is judged on a manual clock
# by the unit tests).
ecart=$(( $(jq .t <<<"$d") - t ))
[ "$ecart" -ge 4000 ] && [ "$ecart" -le 12000 ] ||
  echec "passe $ecart ms après l’écriture ; veilles : $(veilles) ; inode de $P : $(stat -c %i "$P" | xargs printf 'ino:%x')"
f=$(attendre_evenement "$t" fin "$ID")
egal "$(contenu_cloud /Documents/Projets/a.txt | base64 -d)" "x" "a.txt sur le Cloud"
sleep 6
egal "$(evenements | jq --argjson t "$t" '[.[] | select(.t > $t and .phase == "debut")] | length')" 1 "une seule passe"
t=$(maintenant)
echo y > "$P/~\$a.docx"; echo z >> "$P/.directory"; echo w > "$P/Thumbs.db"
sleep 6
egal "$(evenements | jq --argjson t "$t" '[.[] | select(.t > $t)] | length')" 0 "noms ignorés"

echo "== browsing and dropping"
mkdir -p "$P/b"; echo A > "$P/A.txt"; echo B > "$P/B.txt"
noms=$(invoquer hors_connexion_lister "{id: '$ID', relatif: ''}" | jq -c '[.ok[].nom]')
jq -e 'index("b") < index("A.txt") and index("a.txt") < index("B.txt") and index("A.txt") < index("B.txt")
       and (index(".directory") == null) and (index("~$a.docx") == null)' <<<"$noms" >/dev/null \
  || echec "ordre de la liste : $noms"
ln -s /etc "$P/dehors"
for relatif in ../x dehors; do
  egal "$(invoquer hors_connexion_lister "{id: '$ID', relatif: '$relatif'}")" \
    '{"erreur":"Ce chemin n’est pas dans le dossier hors connexion."}' "relatif $relatif"
done
cp "$P/rapport.pdf" "$P/rapport (2).pdf"
depot=$(jq -nc --arg id "$ID" '{id: $id, relatif: "", nom: "rapport.pdf"}')
egal "$(js "try { return {ok: await veltoEssais.invoke('hors_connexion_ecrire', new Uint8Array([1, 2, 3]),
  {headers: {'x-velto-depot': encodeURIComponent('$depot')}})}; } catch (e) { return {erreur: String(e)}; }")" \
  '{"ok":"rapport (3).pdf"}' "dépôt"
egal "$(od -An -tu1 "$P/rapport (3).pdf" | tr -s ' ')" " 1 2 3" "octets déposés"
cmp -s "$P/rapport.pdf" "$VELTO_ESPACE/rapport.pdf" || echec "rapport.pdf remplacé"
# Twenty drops of one name at once, each of its own bytes (xorshift32 from its
# number): twenty names, each file holding its own drop byte for byte.
depots=$(js "const depot = encodeURIComponent('$(jq -nc --arg id "$ID" '{id: $id, relatif: "", nom: "depot.pdf"}')');
  return await Promise.all(Array.from({length: 20}, async (_, i) => {
    const octets = new Uint8Array(50000 + i * 4099);
    let x = i + 1;
    for (let k = 0; k < octets.length; k++) { x ^= x << 13; x ^= x >>> 17; x ^= x << 5; octets[k] = x & 255; }
    try {
      return {i, nom: await veltoEssais.invoke('hors_connexion_ecrire', octets, {headers: {'x-velto-depot': depot}})};
    } catch (e) { return {i, erreur: String(e)}; }
  }));")
egal "$(jq -c '[.[] | select(has("erreur"))]' <<<"$depots")" '[]' "dépôts refusés"
egal "$(jq -c '[.[].nom] | sort' <<<"$depots")" \
  "$(jq -nc '["depot.pdf"] + [range(2; 21) | "depot (\(.)).pdf"] | sort')" "noms des dépôts"
printf '%s' "$depots" > "$T/depots.json"
python3 - "$P" "$T/depots.json" <<'PY' || echec "un dépôt ne tient pas ses propres octets"
import json, os, sys
for d in json.load(open(sys.argv[2])):
    n, x, attendu = 50000 + d["i"] * 4099, d["i"] + 1, bytearray()
    for _ in range(n):
        x ^= (x << 13) & 0xFFFFFFFF; x ^= x >> 17; x ^= (x << 5) & 0xFFFFFFFF
        attendu.append(x & 255)
    lu = open(os.path.join(sys.argv[1], d["nom"]), "rb").read()
    if lu != attendu:
        sys.exit(f"{d['nom']} (dépôt {d['i']}) : {len(lu)} octets, {len(attendu)} attendus, différents")
PY
egal "$(ls -A "$P" | grep -c 'veltosuite-depot' || true)" 0 "fichiers temporaires des dépôts"
# A hidden name: the pass never takes it up to the Cloud.
truncate -s 104857601 "$P/.apercu.bin"
egal "$(invoquer hors_connexion_lire "{id: '$ID', relatif: '.apercu.bin'}")" \
  '{"erreur":"Ce fichier est trop lourd pour un aperçu : ouvrez-le avec le logiciel du poste."}' "aperçu trop lourd"
rm -f "$P/.apercu.bin"

echo "== a stop during a pass"
# A user's own icon on the folder that /Photos will get.
mkdir -p "$HOME/VeltoSuite/Photos"
gio set "$HOME/VeltoSuite/Photos" metadata::custom-icon "file:///usr/share/icons/a-moi.png"
t=$(maintenant)
r=$(invoquer hors_connexion_ajouter '{distant: "/Photos", choisir: false}')
PH=$(id_de "$r" /Photos)
attendre_evenement "$t" fin "$PH" >/dev/null
egal "$(icone "$HOME/VeltoSuite/Photos")" "file:///usr/share/icons/a-moi.png" "l’icône de l’utilisateur reste"
invoquer hors_connexion_arreter "{id: '$PH'}" | jq -e '.ok' >/dev/null || echec "arrêt de /Photos"
egal "$(icone "$HOME/VeltoSuite/Photos")" "file:///usr/share/icons/a-moi.png" "l’icône de l’utilisateur reste après l’arrêt"

t=$(maintenant)
r=$(invoquer hors_connexion_ajouter '{distant: "/Lent", choisir: false}')
L=$(id_de "$r" /Lent)
f=$(attendre_evenement "$t" fin "$L")
jq -e '.premiere == true' <<<"$f" >/dev/null || echec "première passe de /Lent : $f"
# The next pass waits on the double while it downloads the changed file.
poster panne '{"methode": "GET", "chemin": "/remote.php/dav/files/alice/Lent/lent.bin", "delai": 4, "fois": 1}'
head -c 300000 /dev/urandom > "$VELTO_ESPACE/lent2.bin"
semer /Lent/lent.bin "$VELTO_ESPACE/lent2.bin"
t=$(maintenant)
egal "$(invoquer hors_connexion_synchroniser "{id: '$L'}")" '{"ok":null}' "synchroniser /Lent"
attendre_evenement "$t" debut "$L" >/dev/null
# Stopped while the pass has a request on the double (the slow download).
en_vol() { [ "$(cloud pointe | jq .en_cours)" -ge 1 ]; }
patienter en_vol
r=$(invoquer hors_connexion_arreter "{id: '$L'}")
egal "$(jq -c '[.ok.paires[].distant]' <<<"$r")" '["/Documents/Projets"]' "état après l’arrêt"
f=$(attendre_evenement "$t" fin "$L")
jq -e '.premiere == false' <<<"$f" >/dev/null || echec "fin après l’arrêt : $f"
lent_oublie() {
  ! grep -rq "$L" "$DONNEES/hors-connexion/" && [ ! -e "$HOME/VeltoSuite/Lent/.directory" ] &&
    [ -z "$(icone "$HOME/VeltoSuite/Lent")" ]
}
patienter lent_oublie
! grep -rq "$L" "$DONNEES/hors-connexion/" || echec "le journal garde une trace de /Lent"
[ ! -e "$HOME/VeltoSuite/Lent/.directory" ] || echec "notre .directory reste"
[ -z "$(icone "$HOME/VeltoSuite/Lent")" ] || echec "notre icône reste : $(icone "$HOME/VeltoSuite/Lent")"
[ -s "$HOME/VeltoSuite/Lent/lent.bin" ] || echec "les fichiers de /Lent ne restent pas"
[ -n "$(contenu_cloud /Lent/lent.bin)" ] || echec "lent.bin quitte le Cloud"

echo "hors_connexion_programme : tout est passé"
