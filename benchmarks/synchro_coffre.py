#!/usr/bin/python3
"""The measuring half of benchmarks/synchro_coffre.sh (run there, in a bus session with a keyring)."""
import os, re, statistics, subprocess, sys, time

banc, fichier, ca = sys.argv[1:4]
URL = "https://cloud.nuage.test:8443/remote.php/dav/files/alice/.veltosuite/coffre.bin"
echec = []


def lancer(*args):
    return subprocess.run([banc, *args], check=True, capture_output=True, text=True).stdout.split()


def ligne(nom, nous, base, limite):
    r = nous / base
    print(f"{nom} : {nous * 1000:.2f} ms ; référence : {base * 1000:.2f} ms ; rapport {r:.2f} (limite {limite})")
    if r > limite:
        echec.append(nom)


nous, base, requetes = lancer("etat", "5000")
ligne("coffre_etat, 5 000 entrées", float(nous), float(base), 1.5)
print(f"requêtes au Cloud pendant 60 sondages : {requetes}")
if requetes != "0":
    echec.append("requêtes pendant les sondages")

rien, une = map(float, lancer("synchro", fichier))


def vieillir():
    t = time.time() - 10
    os.utime(fichier, (t, t))


def curl(*args):
    sortie = subprocess.run(["curl", "-sS", "--fail", "--cacert", ca, "-u", "alice:secret-alice", *args,
                             "-w", "\ntemps %{time_total}\n", URL], check=True, capture_output=True, text=True).stdout
    return sortie, float(re.search(r"^temps (\S+)$", sortie, re.M).group(1))


get, put = [], []
for _ in range(5):
    vieillir()
    entetes, t = curl("-H", "Accept-Encoding: identity", "-D", "-", "-o", fichier + ".curl")
    get.append(t)
    etag = re.search(r"^etag: *(.*?)\r?$", entetes, re.I | re.M).group(1)
    _, t2 = curl("-o", "/dev/null", "-H", "Content-Type: application/octet-stream", "-H", f"If-Match: {etag}",
                 "-T", fichier + ".curl")
    put.append(t + t2)
os.unlink(fichier + ".curl")
ligne("synchronisation sans changement (GET)", rien, statistics.median(get), 1.5)
ligne("synchronisation d’une entrée changée (GET, PUT)", une, statistics.median(put), 1.5)

sel = os.urandom(16).hex()
nous = float(lancer("pbkdf2", sel)[0])
debut = time.monotonic()
subprocess.run(["openssl", "kdf", "-keylen", "32", "-kdfopt", "digest:SHA256", "-kdfopt", "pass:2580",
                "-kdfopt", f"hexsalt:{sel}", "-kdfopt", "iter:600000", "PBKDF2"], check=True, capture_output=True)
ligne("PBKDF2 600000 tours", nous, time.monotonic() - debut, 1.1)
if nous >= 3:
    echec.append("PBKDF2 au-delà des 3 s du verrou")
sys.exit(f"ÉCHEC : {', '.join(echec)}" if echec else 0)
