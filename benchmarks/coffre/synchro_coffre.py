#!/usr/bin/python3
"""The measuring half of benchmarks/coffre/synchro_coffre.sh (run there, in a bus session with a keyring)."""
import hashlib, os, re, statistics, subprocess, sys, time

banc, fichier, ca, journal = sys.argv[1:5]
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

# Ours: the program's own client, whose connection stays open from one
# synchronisation to the next (warm); what Apache answered it is read from its log.
rien, une, _, _, reecriture = map(float, lancer("synchro", fichier))


def vieillir():
    t = time.time() - 10
    os.utime(fichier, (t, t))


def echanges_coffre(attendus):
    """The last `attendus` "METHOD STATUS" of coffre.bin in Apache's log (it logs a request once answered)."""
    for _ in range(100):
        with open(journal) as f:
            l = [" ".join(x.split()[0:3:2]) for x in f if " /remote.php/dav/files/alice/.veltosuite/coffre.bin " in x]
        if len(l) >= attendus:
            break
        time.sleep(0.05)
    return l[-attendus:]


# Per round: the untimed synchronisation, the one with nothing changed, the one with one changed entry.
vus = echanges_coffre(12)
tours = [vus[i:i + 4] for i in range(0, 12, 4)]
print("nous, par tour (après le vieillissement du fichier) : " + " ; ".join(
    f"non comptée {t[0]}, sans changement {t[1]}, une entrée changée {t[2]} + {t[3]}" for t in tours))
if any(t[1] != "GET 200" or t[2] != "GET 200" or not t[3].startswith("PUT 20") for t in tours):
    echec.append("requêtes de la synchronisation")


curl_kio = []  # the peak resident size of each curl process of curl()


def curl(*transferts):
    """One curl process, its transfers on one connection kept open: per transfer (seconds, status, new connections)."""
    args = ["curl", "-sS", "--fail", "--cacert", ca, "-u", "alice:secret-alice"]
    for i, t in enumerate(transferts):
        args += (["--next", "--cacert", ca, "-u", "alice:secret-alice"] if i else []) + list(t)
        args += ["-w", "%{time_total} %{http_code} %{num_connects}\n", URL]
    p = subprocess.Popen(args, stdout=subprocess.PIPE, text=True)
    sortie = p.stdout.read().split("\n")
    _, statut, usage = os.wait4(p.pid, 0)
    if os.waitstatus_to_exitcode(statut) != 0:
        raise subprocess.CalledProcessError(os.waitstatus_to_exitcode(statut), args)
    curl_kio.append(usage.ru_maxrss)
    return [(float(a), b, int(c)) for a, b, c in (x.split() for x in sortie if x)]


def etag():
    entetes = subprocess.run(["curl", "-sS", "--fail", "--cacert", ca, "-u", "alice:secret-alice", "-I", URL],
                             check=True, capture_output=True, text=True).stdout
    return re.search(r"^etag: *(.*?)\r?$", entetes, re.I | re.M).group(1)


# The baseline: curl's GET of the whole file, then GET and conditional PUT of
# the same bytes, each after a first GET that opens the connection (cold, not
# counted), the counted transfers warm on that same connection.
GET = ("-H", "Accept-Encoding: identity", "-o", fichier + ".curl")


def reference():
    """Three rounds of curl on Apache's file as it is: the GETs, the GET + PUTs, what Apache answered."""
    get, put, comptes = [], [], []
    for _ in range(3):
        vieillir()
        r = curl(GET, GET)
        get.append(r[1][0])
        comptes.append(r[1:])
        r = curl(GET, GET, ("-o", "/dev/null", "-H", "Content-Type: application/octet-stream",
                            "-H", f"If-Match: {etag()}", "-T", fichier + ".curl"))
        put.append(r[1][0] + r[2][0])
        comptes.append(r[1:])
    os.unlink(fichier + ".curl")
    return get, put, comptes


get, put, comptes = reference()
print("référence, par tour : " + " ; ".join(
    f"sans changement GET {comptes[i][0][1]}, une entrée changée GET {comptes[i + 1][0][1]} + PUT {comptes[i + 1][1][1]}"
    for i in range(0, 6, 2)))
nouvelles = sorted({c for t in comptes for _, _, c in t})
print(f"référence : connexions ouvertes par les transferts comptés : {nouvelles} (0 : la connexion gardée)")
if nouvelles != [0] or any(s != "200" for t in comptes for _, s, _ in t[:1]):
    echec.append("transferts de la référence")
ligne(f"synchronisation sans changement (nous : {tours[0][1]}, à chaud ; référence : GET 200, à chaud)",
      rien, statistics.median(get), 1.2)
# The write-back of the local file with the synchronisation's time is part of
# a synchronisation with nothing changed, and curl writes nothing: what it
# costs alone (under the lock, read, written, the file and its folder synced).
print(f"  dont la réécriture du fichier local avec l’heure de synchronisation, seule : {reecriture * 1000:.2f} ms ;"
      f" le reste : {(rien - reecriture) * 1000:.2f} ms, rapport {(rien - reecriture) / statistics.median(get):.2f}")
ligne(f"synchronisation d’une entrée changée (nous : {tours[0][2]} et {tours[0][3]}, à chaud ; "
      f"référence : GET 200 et PUT {comptes[1][1][1]}, à chaud)", une, statistics.median(put), 1.5)

# Growth from 1,000 to 10,000 entries, each size in a process of its own from
# an empty cloud folder: our synchronisation with one changed entry (GET 200
# and PUT, warm) beside curl's GET and conditional PUT of the same file (warm),
# medians of 3 with the peak resident size of each process.
croissance = {}
print("croissance de la synchronisation d’une entrée changée (nous : GET et PUT conditionnel, à chaud ; "
      "référence : GET 200 et PUT conditionnel de curl, à chaud ; pic de mémoire de chaque processus)")
for n in (1000, 10000):
    os.unlink(fichier)
    nous_rien, nous_une, pic_rien, pic_une, _ = map(float, lancer("synchro", fichier, str(n)))
    curl_kio.clear()
    _, put_n, _ = reference()
    croissance[n] = (nous_une, statistics.median(put_n), pic_une, max(curl_kio))
    m = croissance[n]
    print(f"  {n:>6} entrées : nous {m[0] * 1000:.2f} ms {m[2] / 1024:.1f} Mio ; "
          f"référence {m[1] * 1000:.2f} ms {m[3] / 1024:.1f} Mio ; rapport {m[0] / m[1]:.2f}")
g = [croissance[10000][k] / croissance[1000][k] for k in (0, 1)]
print(f"  croissance 1000 → 10000 : nous ×{g[0]:.1f} ; référence ×{g[1]:.1f}")
if g[0] > 11:
    echec.append("croissance de la synchronisation")

# Both sides time the derivation alone, in their own process: ours around
# deriver_code, the baseline around hashlib's PBKDF2 (OpenSSL's), same salt,
# rounds and length; medians of 3.
sel = os.urandom(16).hex()
nous = statistics.median(float(lancer("pbkdf2", sel)[0]) for _ in range(3))
base = []
for _ in range(3):
    debut = time.perf_counter()
    hashlib.pbkdf2_hmac("sha256", b"2580", bytes.fromhex(sel), 600000, 32)
    base.append(time.perf_counter() - debut)
ligne("PBKDF2 600000 tours (nous : deriver_code ; référence : hashlib.pbkdf2_hmac d’OpenSSL ; "
      "le calcul seul de part et d’autre)", nous, statistics.median(base), 1.1)
if nous >= 3:
    echec.append("PBKDF2 au-delà des 3 s du verrou")
sys.exit(f"ÉCHEC : {', '.join(echec)}" if echec else 0)
