#!/usr/bin/env bash
# Offline passes on the cloud double beside Debian's rclone on the same double,
# in one run: a pass over 10,000 unchanged files in 200 folders (complete
# listing, then incremental) against `rclone bisync`, then an upload of 1,000
# small files and one 200 MiB file against `rclone copy`. Per client: time,
# ratio to ours, requests by method (the double's log), bytes sent; our peak RSS.
# Usage: bash benchmarks/passage_hors_connexion.sh BUILD_DIR SOURCE_DIR
set -euo pipefail
BUILD=$(realpath "$1")
SRC=$(realpath "$2")
if [ "${VELTO_DANS_ESPACE:-}" != 1 ]; then
  exec bash "$SRC/tests/environnement/espace.sh" bash "$0" "$BUILD" "$SRC"
fi
command -v rclone >/dev/null || { echo "passage_hors_connexion.sh : rclone manque (apt-get install rclone)" >&2; exit 1; }
ENV="$SRC/tests/environnement"
D=$(mktemp -d "$VELTO_ESPACE/banc-passage.XXXXXX")
trap 'bash "$ENV/faux_nuage.sh" arreter' EXIT
bash "$ENV/faux_nuage.sh" demarrer "$BUILD"
export VELTO_CA="$BUILD/essais/ca.pem" SSL_CERT_FILE="$BUILD/essais/ca.pem"
/usr/bin/python3 - "$BUILD/benchmarks/velto_banc_passage" "$D" <<'PY'
import http.client, json, os, ssl, subprocess, sys, time

banc, D = sys.argv[1:3]
ctx = ssl.create_default_context(cafile=os.environ["VELTO_CA"])
cx = http.client.HTTPSConnection("cloud.nuage.test", 443, context=ctx)

def controle(quoi, valeur=None):
    cx.request("POST" if valeur is not None else "GET", "/_controle/" + quoi,
               body=json.dumps(valeur).encode() if valeur is not None else None,
               headers={"Content-Type": "application/json"})
    return json.loads(cx.getresponse().read() or b"null")

def vider():
    controle("journal/vider", {})
    controle("pointe/vider", {})

def requetes():
    time.sleep(0.3)  # the double logs a request once its answer is out
    j = controle("journal")
    par_methode = {}
    for x in j:
        par_methode[x["methode"]] = par_methode.get(x["methode"], 0) + 1
    return par_methode, sum(x["taille"] for x in j), controle("pointe")["pointe"]

# Obscured once: bisync names its listings after the whole remote, password included.
MOT_DE_PASSE = subprocess.run(["rclone", "obscure", "secret-alice"], check=True, capture_output=True, text=True).stdout.strip()

def rclone(*args):
    conf = ["--webdav-url", "https://cloud.nuage.test/remote.php/dav/files/alice", "--webdav-vendor", "nextcloud",
            "--webdav-user", "alice", "--webdav-pass", MOT_DE_PASSE,
            "--ca-cert", os.environ["VELTO_CA"], "--transfers", "8", "--checkers", "8"]
    vider()
    debut = time.monotonic()
    r = subprocess.run(["rclone", *args, *conf], capture_output=True, text=True)
    if r.returncode != 0:
        sys.exit(f"ÉCHEC de rclone {args[0]} : {r.stderr[-2000:]}")
    return (time.monotonic() - debut, *requetes())

class Nous:
    def __init__(self, distant, local):
        self.p = subprocess.Popen([banc, "https://cloud.nuage.test", "alice", "secret-alice", distant, local],
                                  stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
    def passe(self, complet):
        vider()
        self.p.stdin.write("COMPLET\n" if complet else "SUITE\n")
        self.p.stdin.flush()
        t, issue, gestes, avant, apres, message = self.p.stdout.readline().split(" ", 5)
        if issue != "0":
            sys.exit(f"ÉCHEC du passage : {message}")
        return float(t), int(gestes), int(avant), int(apres), *requetes()

def ligne(nom, t, ref, methodes, octets, pointe):
    m = ", ".join(f"{k} {v}" for k, v in sorted(methodes.items()))
    print(f"  {nom:<28} {t:7.2f} s  ×{t / ref:5.2f}  {m}; {octets} octets envoyés; pointe {pointe}")

controle("reinitialiser", {})
for d in range(200):
    for f in range(50):
        controle("fichier", {"utilisateur": "alice", "chemin": f"/Banc/d{d:03}/f{f:02}.txt", "contenu": f"{d}-{f}"})

print("== 10 000 fichiers inchangés dans 200 dossiers")
nous = Nous("/Banc", f"{D}/nous")
nous.passe(True)  # brings the tree down
complet = nous.passe(True)
suite = nous.passe(False)
subprocess.run(["mkdir", "-p", f"{D}/rclone"], check=True)
rclone("bisync", f"{D}/rclone", ":webdav:/Banc", "--resync", "--workdir", f"{D}/bisync")
r_bisync = rclone("bisync", f"{D}/rclone", ":webdav:/Banc", "--workdir", f"{D}/bisync")
ligne("VeltoSuite, listage complet", complet[0], complet[0], *complet[4:])
ligne("VeltoSuite, incrémental", suite[0], complet[0], *suite[4:])
ligne("rclone bisync", r_bisync[0], complet[0], *r_bisync[1:])
print(f"  rapport rclone bisync / nous (incrémental) : {r_bisync[0] / suite[0]:.2f}; gestes de nos passages : {complet[1]}, {suite[1]}")

print("== envoi de 1 000 petits fichiers et d'un fichier de 200 Mio")
controle("dossier", {"utilisateur": "alice", "chemin": "/Envoi"})
controle("dossier", {"utilisateur": "alice", "chemin": "/EnvoiR"})
src = f"{D}/envoi"
os.makedirs(src)
for i in range(1000):
    with open(f"{src}/p{i:04}.txt", "w") as f:
        f.write(f"petit {i}\n")
subprocess.run(["head", "-c", "200M", "/dev/urandom"], stdout=open(f"{src}/gros.bin", "wb"), check=True)
time.sleep(3.1)  # the scan leaves files younger than 3 s for the next pass
nous = Nous("/Envoi", src)
envoi = nous.passe(True)
r_copy = rclone("copy", src, ":webdav:/EnvoiR")
ligne("VeltoSuite", envoi[0], envoi[0], *envoi[4:])
ligne("rclone copy", r_copy[0], envoi[0], *r_copy[1:])
print(f"  rapport nous / rclone copy : {envoi[0] / r_copy[0]:.2f}")
print(f"  RSS de pointe : {envoi[3] // 1024} Mio (avant l’envoi {envoi[2] // 1024} Mio)")
PY
