#!/usr/bin/env bash
# A release build must not trust the test CA nor carry any test setting: no
# test update key, no test key or labels of the import service.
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

python3 - "$ca" "$construction/genere" "$publication/genere" "$construction/essais/maj.pub" \
  "$construction/essais/service.key" <<'PY'
import base64, re, subprocess, sys

ca, essai, publication, cle_essai, cle_service_essai = sys.argv[1:6]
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

def lire_reglages(genere):
    """The settings header and the generated source holding the build's keys."""
    return open(f"{genere}/velto/reglages.hpp").read() + open(f"{genere}/reglages_cles.cpp").read()

reglages = lire_reglages(publication)
verifier(re.search(r"\bessais\s*=\s*0\s*;", reglages) is not None, "essais n'est pas 0 en publication")
verifier(".test" not in reglages, "un nom en .test dans les réglages de publication")
cle = base64.b64encode(open(cle_essai, "rb").read()).decode()
verifier(cle not in reglages, "la clé de mise à jour d'essai dans les réglages de publication")
reglages_essai = lire_reglages(essai)
verifier(re.search(r"\bessais\s*=\s*1\s*;", reglages_essai) is not None, "essais n'est pas 1 en essai")
verifier(cle in reglages_essai, "la clé d'essai manque à la construction d'essai")

def reglage(texte, nom):
    m = re.search(r"\b" + nom + r'\s*=\s*"([^"]*)"', texte)
    return m.group(1) if m else None

# The import service: the test build seals for the pair made in its folder; a
# release build carries neither that public key nor the test labels.
for nom in ("cle_publique_service_import", "etiquette_domaine_scellement", "etiquette_cle_scellement"):
    essai_valeur = reglage(reglages_essai, nom)
    verifier(essai_valeur, f"{nom} vide ou absent dans la construction d'essai")
    if essai_valeur:
        verifier(essai_valeur not in reglages, f"{nom} d'essai dans les réglages de publication")
verifier(reglage(reglages, "cle_publique_service_import") == "", "une clé du service d'import en publication")
cle_service = subprocess.run(["openssl", "pkey", "-in", cle_service_essai, "-pubout", "-outform", "DER"],
                             check=True, capture_output=True).stdout[-32:]
verifier(reglage(reglages_essai, "cle_publique_service_import") == base64.b64encode(cle_service).decode(),
         "la clé du service d'import d'essai n'est pas celle de la paire du dossier")

sys.exit(1 if echecs else 0)
PY
