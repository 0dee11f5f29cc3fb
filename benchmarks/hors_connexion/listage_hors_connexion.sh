#!/usr/bin/env bash
# The remote listing of a 2,000-folder tree on the cloud double with 20 ms per
# PROPFIND, beside Debian's rclone (lsjson -R over webdav) on the same tree, in
# one run: the time of each, their ratio, the requests and the peak in flight;
# then the same tree unchanged, listed with the known state (one request).
# Usage: bash benchmarks/hors_connexion/listage_hors_connexion.sh BUILD_DIR SOURCE_DIR
source "$(dirname "$0")/../../tests/environnement/debut_script.sh" "$@"
command -v rclone >/dev/null || { echo "listage_hors_connexion.sh : rclone manque (apt-get install rclone)" >&2; exit 1; }
trap 'bash "$ENV/faux_nuage.sh" arreter' EXIT
bash "$ENV/faux_nuage.sh" demarrer "$BUILD"
export VELTO_CA="$BUILD/essais/ca.pem" SSL_CERT_FILE="$BUILD/essais/ca.pem"
/usr/bin/python3 - "$BUILD/benchmarks/hors_connexion/velto_banc_listage" <<'PY'
import http.client, json, math, ssl, subprocess, sys, time

banc = sys.argv[1]
ctx = ssl.create_default_context(cafile=__import__("os").environ["VELTO_CA"])
cx = http.client.HTTPSConnection("cloud.nuage.test", 443, context=ctx)

def controle(quoi, valeur=None):
    cx.request("POST" if valeur is not None else "GET", "/_controle/" + quoi,
               body=json.dumps(valeur).encode() if valeur is not None else None,
               headers={"Content-Type": "application/json"})
    r = cx.getresponse()
    return json.loads(r.read() or b"null")

DOSSIERS = 2000
controle("reinitialiser", {})
for i in range(DOSSIERS):  # 40 folders of 49 subfolders, plus the 40: 2,000
    haut, bas = divmod(i, 50)
    chemin = f"/Banc/h{haut}" if bas == 0 else f"/Banc/h{haut}/b{bas}"
    controle("dossier", {"utilisateur": "alice", "chemin": chemin})
    if bas == 0:
        controle("fichier", {"utilisateur": "alice", "chemin": chemin + "/f.txt", "contenu": "x"})
controle("panne", {"methode": "PROPFIND", "chemin": "*", "delai": 0.02})

def propfinds():
    return sum(1 for x in controle("journal") if x["methode"] == "PROPFIND")

def mesure(args):
    controle("journal/vider", {})
    debut = time.monotonic()
    r = subprocess.run(args, capture_output=True, text=True)
    if r.returncode != 0:
        sys.exit(f"ÉCHEC de {args[0]} : {r.stderr}")
    sortie = r.stdout
    return time.monotonic() - debut, sortie, propfinds(), controle("pointe")["pointe"]

t_nous, sortie, n_nous, pic_nous = mesure([banc, "https://cloud.nuage.test", "alice", "secret-alice", "/Banc"])
lignes = dict(l.split() for l in sortie.splitlines())
conf = ["--webdav-url", "https://cloud.nuage.test/remote.php/dav/files/alice", "--webdav-vendor", "nextcloud",
        "--webdav-user", "alice", "--webdav-pass", subprocess.run(["rclone", "obscure", "secret-alice"], check=True,
        capture_output=True, text=True).stdout.strip()]
t_rclone, _, n_rclone, pic_rclone = mesure(["rclone", "lsjson", "-R", ":webdav:/Banc", "--ca-cert", __import__("os").environ["VELTO_CA"]] + conf)
borne = math.ceil(DOSSIERS / 6) * 0.02
print(f"dossiers listés        : {lignes['dossiers']}")
print(f"VeltoSuite             : {t_nous:.2f} s (listage seul {float(lignes['complet']):.2f} s), {n_nous} PROPFIND, au plus {pic_nous} en vol")
print(f"rclone lsjson -R       : {t_rclone:.2f} s, {n_rclone} PROPFIND, pointe du double depuis le début {pic_rclone}")
print(f"rapport rclone / nous  : {t_rclone / float(lignes['complet']):.2f}")
print(f"borne ⌈dossiers ÷ 6⌉ × 20 ms : {borne:.2f} s")
print(f"arbre inchangé         : {float(lignes['inchange']):.3f} s, {n_nous - 2 - (int(lignes['dossiers']) + 1)} PROPFIND")
PY
