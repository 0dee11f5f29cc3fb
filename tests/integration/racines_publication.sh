#!/usr/bin/env bash
# A release build must not trust the test CA nor carry any test setting.
# Configures a release build folder beside the test build (configuring is
# enough: it writes the trust list and the settings header) and compares.
# Usage: racines_publication.sh BUILD_DIR SOURCE_DIR
set -euo pipefail
construction="$(cd "$1" && pwd)"
sources="$(cd "$2" && pwd)"
publication="$construction/publication-racines"
ca="$construction/essais/ca.pem"
[ -f "$ca" ] || { echo "CA d'essai absente : $ca (le dossier n'est pas une construction d'essai)" >&2; exit 1; }

rm -rf "$publication"
cmake -S "$sources" -B "$publication" -G Ninja -DVELTO_ESSAIS=OFF >"$construction/publication-racines.log" 2>&1 || {
  cat "$construction/publication-racines.log" >&2
  exit 1
}

python3 - "$ca" "$construction/genere" "$publication/genere" "$construction/essais/maj.pub" <<'PY'
import base64, re, sys

ca, essai, publication, cle_essai = sys.argv[1:5]
echecs = []

def verifier(cond, quoi):
    if not cond:
        echecs.append(quoi)
        print("ÉCHEC :", quoi, file=sys.stderr)

def corps_pem(texte):
    """The base64 body of every certificate in a PEM text, white space removed."""
    return [re.sub(r"\s+", "", m) for m in
            re.findall(r"-----BEGIN CERTIFICATE-----(.*?)-----END CERTIFICATE-----", texte, re.S)]

(corps_ca,) = corps_pem(open(ca).read())
base64.b64decode(corps_ca, validate=True)  # a real certificate body, not an empty match

liste_essai = corps_pem(open(f"{essai}/racines.cpp").read())
liste_publication = corps_pem(open(f"{publication}/racines.cpp").read())
verifier(corps_ca in liste_essai, "la liste de la construction d'essai ne contient pas la CA d'essai")
verifier(corps_ca not in liste_publication, "la liste de publication contient la CA d'essai")
# The release list is the system's public roots, not an empty list that would
# pass the test above trivially.
verifier(len(liste_publication) > 50, f"liste de publication presque vide : {len(liste_publication)}")
verifier(set(liste_essai) - set(liste_publication) == {corps_ca},
         "les deux listes diffèrent par autre chose que la CA d'essai")

reglages = open(f"{publication}/velto/reglages.hpp").read()
verifier(re.search(r"\bessais\s*=\s*0\s*;", reglages) is not None, "essais n'est pas 0 en publication")
verifier(".test" not in reglages, "un nom en .test dans les réglages de publication")
cle = base64.b64encode(open(cle_essai, "rb").read()).decode()
verifier(cle not in reglages, "la clé de mise à jour d'essai dans les réglages de publication")
reglages_essai = open(f"{essai}/velto/reglages.hpp").read()
verifier(re.search(r"\bessais\s*=\s*1\s*;", reglages_essai) is not None, "essais n'est pas 1 en essai")
verifier(cle in reglages_essai, "la clé d'essai manque à la construction d'essai")

sys.exit(1 if echecs else 0)
PY
