#!/usr/bin/env bash
# Offline passes on the cloud double beside Debian's nextcloudcmd and rclone on
# the same double, in one run: a pass over 10,000 unchanged files in 200 folders
# (complete listing, then incremental) against nextcloudcmd and `rclone bisync`,
# then an upload of 1,000 small files and one 200 MiB file against nextcloudcmd
# and `rclone copy`. Per client: time, ratio to ours, requests by method (the
# double's log), bytes sent; our peak RSS; then the targets, each met or missed.
# With "croissance": how the incremental pass over unchanged files grows from
# 1,000 files in 20 folders to 10,000 in 200 instead. Each size in processes of
# its own: ours brings its tree down, then runs fifteen incremental passes, each
# followed by the journal's write; rclone bisync and nextcloudcmd, their first
# sync done, run five times over the same tree. Per side and size: median time,
# peak RSS (ours: its process during a pass; the peers': their whole process),
# our ratio to each peer, and each side's 10k/1k growth.
# Usage: bash benchmarks/hors_connexion/passage_hors_connexion.sh BUILD_DIR SOURCE_DIR [croissance]
set -euo pipefail
BUILD=$(realpath "$1")
SRC=$(realpath "$2")
MODE=${3:-}
if [ "${VELTO_DANS_ESPACE:-}" != 1 ]; then
  exec bash "$SRC/tests/environnement/espace.sh" bash "$0" "$BUILD" "$SRC" "$MODE"
fi
command -v rclone >/dev/null || { echo "passage_hors_connexion.sh : rclone manque (apt-get install rclone)" >&2; exit 1; }
command -v nextcloudcmd >/dev/null ||
  { echo "passage_hors_connexion.sh : nextcloudcmd manque (apt-get install nextcloud-desktop-cmd)" >&2; exit 1; }
ENV="$SRC/tests/environnement"
D=$(mktemp -d "$VELTO_ESPACE/banc-passage.XXXXXX")
trap 'bash "$ENV/faux_nuage.sh" arreter' EXIT
bash "$ENV/faux_nuage.sh" demarrer "$BUILD"
bash "$ENV/ca_systeme.sh" "$BUILD"  # nextcloudcmd trusts the system store only
export VELTO_CA="$BUILD/essais/ca.pem" SSL_CERT_FILE="$BUILD/essais/ca.pem"
/usr/bin/python3 - "$BUILD/benchmarks/hors_connexion/velto_banc_passage" "$D" "$MODE" <<'PY'
import http.client, json, os, ssl, statistics, subprocess, sys, time

banc, D, MODE = sys.argv[1:4]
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

JOURNAL = []  # the double's log of the last measurement


def requetes():
    # The double logs a request once its answer is out, as the request leaves
    # its count of those in flight.
    fin = time.monotonic() + 60
    while controle("pointe")["en_cours"] and time.monotonic() < fin:
        time.sleep(0.05)
    JOURNAL[:] = controle("journal")
    par_methode = {}
    for x in JOURNAL:
        par_methode[x["methode"]] = par_methode.get(x["methode"], 0) + 1
    return par_methode, sum(x["taille"] for x in JOURNAL), controle("pointe")["pointe"]

# Obscured once: bisync names its listings after the whole remote, password included.
MOT_DE_PASSE = subprocess.run(["rclone", "obscure", "secret-alice"], check=True, capture_output=True, text=True).stdout.strip()

PIC_PAIR = [0]  # the peak RSS of the peer's last run, in KiB

def lancer(commande, env=None):
    """Runs a peer to its end: wall time, and its peak RSS in PIC_PAIR."""
    debut = time.monotonic()
    p = subprocess.Popen(commande, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True, env=env)
    erreurs = p.stderr.read()
    _, statut, usage = os.wait4(p.pid, 0)
    duree = time.monotonic() - debut
    PIC_PAIR[0] = usage.ru_maxrss
    if os.waitstatus_to_exitcode(statut) != 0:
        sys.exit(f"ÉCHEC de {commande[0]} {commande[1]} : {erreurs[-2000:]}")
    return duree

def rclone(*args):
    conf = ["--webdav-url", "https://cloud.nuage.test/remote.php/dav/files/alice", "--webdav-vendor", "nextcloud",
            "--webdav-user", "alice", "--webdav-pass", MOT_DE_PASSE,
            "--ca-cert", os.environ["VELTO_CA"], "--transfers", "8", "--checkers", "8"]
    vider()
    return (lancer(["rclone", *args, *conf]), *requetes())

def nextcloudcmd(local, distant):
    """One run of the sync client over `local` and the cloud folder `distant`, quiet,
    without a session bus (its keychain is not needed with -u and -p)."""
    vider()
    os.makedirs(local, exist_ok=True)
    env = dict(os.environ, HOME=f"{D}/nextcloudcmd", DBUS_SESSION_BUS_ADDRESS="unix:path=/nulle-part")
    duree = lancer(["nextcloudcmd", "--non-interactive", "-s", "-u", "alice", "-p", "secret-alice",
                    "--path", distant, local, "https://cloud.nuage.test"], env)
    return (duree, *requetes())


class Nous:
    def __init__(self, distant, local):
        # Each pair has a journal of its own beside its folder.
        self.p = subprocess.Popen([banc, "https://cloud.nuage.test", "alice", "secret-alice", distant, local,
                                   local + ".donnees"],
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

def semer(racine, dossiers):
    for d in range(dossiers):
        for f in range(50):
            controle("fichier", {"utilisateur": "alice", "chemin": f"{racine}/d{d:03}/f{f:02}.txt", "contenu": f"{d}-{f}"})

controle("reinitialiser", {})
if MODE == "croissance":
    TAILLES = (1000, 10000)
    # Ours takes a few milliseconds: more passes steady its median.
    PASSAGES, PASSAGES_NOUS = 5, 15
    mesures = {}  # (side, size): (median s, peak KiB)
    for n in TAILLES:
        racine = f"/Croissance{n}"
        semer(racine, n // 50)
        nous = Nous(racine, f"{D}/nous{n}")
        nous.passe(True)  # brings the tree down
        # Each side's downloads reach the disk before it is timed: the first flush
        # would otherwise pay for them.
        os.sync()
        suites = [nous.passe(False) for _ in range(PASSAGES_NOUS)]
        nous.p.stdin.close()
        nous.p.wait()
        if any(x[1] for x in suites):
            sys.exit("ÉCHEC : un passage incrémental a agi sur des fichiers inchangés")
        mesures[("nous", n)] = (statistics.median(x[0] for x in suites), max(x[3] for x in suites))
        os.makedirs(f"{D}/rclone{n}")
        rclone("bisync", f"{D}/rclone{n}", f":webdav:{racine}", "--resync", "--workdir", f"{D}/bisync{n}")
        os.sync()
        t, pics = [], []
        for _ in range(PASSAGES):
            t.append(rclone("bisync", f"{D}/rclone{n}", f":webdav:{racine}", "--workdir", f"{D}/bisync{n}")[0])
            pics.append(PIC_PAIR[0])
        mesures[("rclone bisync", n)] = (statistics.median(t), max(pics))
        nextcloudcmd(f"{D}/nextcloudcmd{n}", racine)  # brings the tree down
        os.sync()
        t, pics = [], []
        for _ in range(PASSAGES):
            t.append(nextcloudcmd(f"{D}/nextcloudcmd{n}", racine)[0])
            pics.append(PIC_PAIR[0])
        mesures[("nextcloudcmd", n)] = (statistics.median(t), max(pics))
    print(f"== passage incrémental sur des fichiers inchangés, 50 par dossier, médiane de {PASSAGES_NOUS} passages "
          f"(pairs : {PASSAGES})")
    print("  nous : un processus ouvert, qui connaît l’arbre (journal en mémoire, connexion gardée) ; chaque passage "
          "liste le Cloud, examine chaque fichier local, planifie et écrit le journal")
    print("  rclone bisync, nextcloudcmd : un processus neuf par passage, qui relit ses listes ou sa base, "
          "liste le Cloud et examine chaque fichier local")
    cotes = ("nous", "rclone bisync", "nextcloudcmd")
    for n in TAILLES:
        t, pic = mesures[("nous", n)]
        rapports = "; ".join(f"nous / {c} {t / mesures[(c, n)][0]:.2f}" for c in cotes[1:])
        print(f"  {n:>6} fichiers : " + "; ".join(f"{c} {mesures[(c, n)][0] * 1000:8.1f} ms {mesures[(c, n)][1] / 1024:6.1f} Mio"
                                                for c in cotes) + f"; rapport {rapports}")
    petite, grande = TAILLES
    croissance = {c: mesures[(c, grande)][0] / mesures[(c, petite)][0] for c in cotes}
    print(f"  croissance {petite} → {grande} : " + "; ".join(f"{c} ×{croissance[c]:.1f}" for c in cotes))
    print(f"  {'atteint' if croissance['nous'] <= 11 else 'MANQUÉ '}  dix fois plus de fichiers en au plus 11 fois "
          f"le temps (×{croissance['nous']:.1f})")
    sys.exit(0)

semer("/Banc", 200)

print("== 10 000 fichiers inchangés dans 200 dossiers")
nous = Nous("/Banc", f"{D}/nous")
nous.passe(True)  # brings the tree down
complet = nous.passe(True)
suite = nous.passe(False)
nous_suite = list(JOURNAL)
subprocess.run(["mkdir", "-p", f"{D}/rclone"], check=True)
rclone("bisync", f"{D}/rclone", ":webdav:/Banc", "--resync", "--workdir", f"{D}/bisync")
r_bisync = rclone("bisync", f"{D}/rclone", ":webdav:/Banc", "--workdir", f"{D}/bisync")
nextcloudcmd(f"{D}/nextcloudcmd-banc", "/Banc")  # brings the tree down
n_suite = nextcloudcmd(f"{D}/nextcloudcmd-banc", "/Banc")
ligne("VeltoSuite, listage complet", complet[0], complet[0], *complet[4:])
ligne("VeltoSuite, incrémental", suite[0], complet[0], *suite[4:])
ligne("rclone bisync", r_bisync[0], complet[0], *r_bisync[1:])
ligne("nextcloudcmd, incrémental", n_suite[0], suite[0], *n_suite[1:])
print(f"  rapport nextcloudcmd / nous (incrémental) : {n_suite[0] / suite[0]:.2f}")
print(f"  rapport rclone bisync / nous (incrémental) : {r_bisync[0] / suite[0]:.2f}; gestes de nos passages : {complet[1]}, {suite[1]}")

print("== envoi de 1 000 petits fichiers et d'un fichier de 200 Mio")
controle("dossier", {"utilisateur": "alice", "chemin": "/Envoi"})
controle("dossier", {"utilisateur": "alice", "chemin": "/EnvoiR"})
controle("dossier", {"utilisateur": "alice", "chemin": "/EnvoiN"})
src = f"{D}/envoi"
os.makedirs(src)
for i in range(1000):
    with open(f"{src}/p{i:04}.txt", "w") as f:
        f.write(f"petit {i}\n")
subprocess.run(["head", "-c", "200M", "/dev/urandom"], stdout=open(f"{src}/gros.bin", "wb"), check=True)
# For the concurrency check below: small files behind a slow PUT, where the meter
# sees the workers rather than how fast the double answers.
lent = f"{D}/latence"
os.makedirs(lent)
for i in range(64):
    with open(f"{lent}/l{i:02}.txt", "w") as f:
        f.write(f"lent {i}\n")
time.sleep(3.1)  # the scan leaves files younger than 3 s for the next pass
nous = Nous("/Envoi", src)
envoi = nous.passe(True)
nous_envoi = list(JOURNAL)
r_copy = rclone("copy", src, ":webdav:/EnvoiR")
# nextcloudcmd keeps its own journal in the folder it syncs: it works on a copy.
subprocess.run(["cp", "-a", src, f"{D}/nextcloudcmd-envoi"], check=True)
n_envoi = nextcloudcmd(f"{D}/nextcloudcmd-envoi", "/EnvoiN")
ligne("VeltoSuite", envoi[0], envoi[0], *envoi[4:])
ligne("nextcloudcmd", n_envoi[0], envoi[0], *n_envoi[1:])
ligne("rclone copy", r_copy[0], envoi[0], *r_copy[1:])
print(f"  rapport nous / rclone copy : {envoi[0] / r_copy[0]:.2f}; nous / nextcloudcmd : {envoi[0] / n_envoi[0]:.2f}")
print(f"  RSS de pointe : {envoi[3] // 1024} Mio (avant l’envoi {envoi[2] // 1024} Mio)")

controle("dossier", {"utilisateur": "alice", "chemin": "/Latence"})
controle("panne", {"methode": "PUT", "chemin": "/remote.php/dav/files/alice/Latence/*", "delai": 0.05})
latence = Nous("/Latence", lent).passe(True)
controle("pannes/vider", {})
ligne("VeltoSuite, PUT à 50 ms", latence[0], envoi[0], *latence[4:])

print("== objectifs")
def objectif(texte, tenu):
    print(f"  {'atteint' if tenu else 'MANQUÉ '}  {texte}")

listes = [x for x in nous_suite if x["methode"] == "PROPFIND" and x["entetes"].get("depth") != "0"]
prechauffes = [x for x in nous_suite if x["methode"] == "PROPFIND" and x["entetes"].get("depth") == "0"]
objectif(f"incrémental inchangé : 1 PROPFIND (+2 de préchauffe), aucun transfert ({len(listes)} + {len(prechauffes)}, "
         f"{len(nous_suite) - len(listes) - len(prechauffes)} autres)",
         len(listes) == 1 and len(prechauffes) in (0, 2) and len(nous_suite) == len(listes) + len(prechauffes))
objectif(f"incrémental en au plus la moitié du temps de nextcloudcmd ({suite[0]:.2f} s pour {n_suite[0]:.2f} s)",
         suite[0] <= n_suite[0] / 2)
objectif(f"8 transferts en vol (pointe {envoi[6]}, {latence[6]} quand chaque PUT prend 50 ms)", latence[6] == 8)
dossiers_d_envoi = {x["chemin"].split("/")[5] for x in nous_envoi if x["chemin"].startswith("/remote.php/dav/uploads/")}
morceaux = [x for x in nous_envoi if x["methode"] == "PUT" and "/uploads/" in x["chemin"]]
assemblages = [x for x in nous_envoi if x["methode"] == "MOVE" and x["chemin"].endswith("/.file")]
objectif(f"200 Mio en 20 morceaux et un MOVE ({len(morceaux)} morceaux, {len(assemblages)} MOVE, "
         f"{len(dossiers_d_envoi)} dossier d’envoi)", len(morceaux) == 20 and len(assemblages) == 1)
hausse = (envoi[3] - envoi[2]) * 1024
objectif(f"au plus une tranche de 10 Mio par travailleur au-dessus de la base (+{hausse / (1 << 20):.1f} Mio)",
         hausse <= 8 * 10 * (1 << 20))
plus_rapide = min(n_envoi[0], r_copy[0])
objectif(f"envoi en au plus 1,25 × le plus rapide des pairs ({envoi[0]:.2f} s pour {plus_rapide:.2f} s)",
         envoi[0] <= 1.25 * plus_rapide)
PY
