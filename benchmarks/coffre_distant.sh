#!/usr/bin/env bash
# The vault's cloud copy against Apache mod_dav: lire_distant then
# ecrire_distant with If-Match of a 2 MiB coffre.bin (velto_banc_distant, one
# process) beside curl making the same two requests (GET with
# "Accept-Encoding: identity", then PUT with the ETag read), in one run: the
# median wall time of each whole over 9 alternating runs, and their ratio,
# which must stay within 1.2. The file is aged before each run so that Apache
# gives a strong ETag.
# Usage: bash benchmarks/coffre_distant.sh BUILD_DIR SOURCE_DIR
set -euo pipefail
BUILD=$(realpath "$1")
SRC=$(realpath "$2")
if [ "${VELTO_DANS_ESPACE:-}" != 1 ]; then
  exec bash "$SRC/tests/environnement/espace.sh" bash "$0" "$BUILD" "$SRC"
fi
ENV="$SRC/tests/environnement"
trap 'bash "$ENV/apache_dav.sh" arreter' EXIT
bash "$ENV/apache_dav.sh" demarrer "$BUILD"
D="$VELTO_ESPACE/apache/donnees/alice/.veltosuite"
mkdir -p "$D"
head -c 2097152 /dev/urandom > "$D/coffre.bin"
chown -R nobody:nogroup "$D"
python3 - "$BUILD/benchmarks/velto_banc_distant" "$D/coffre.bin" "$BUILD/essais/ca.pem" <<'PY'
import os, re, statistics, subprocess, sys, time

banc, fichier, ca = sys.argv[1:4]
URL = "https://cloud.nuage.test:8443/remote.php/dav/files/alice/.veltosuite/coffre.bin"
RUNS = 9


def vieillir():
    t = time.time() - 10
    os.utime(fichier, (t, t))


def nous():
    subprocess.run([banc, "https://cloud.nuage.test:8443", "alice", "secret-alice"], check=True)


def curl():
    corps = fichier + ".curl"
    entetes = subprocess.run(["curl", "-sS", "--fail", "--cacert", ca, "-u", "alice:secret-alice",
                              "-H", "Accept-Encoding: identity", "-D", "-", "-o", corps, URL],
                             check=True, capture_output=True, text=True).stdout
    etag = re.search(r"^etag: *(.*?)\r?$", entetes, re.I | re.M).group(1)
    subprocess.run(["curl", "-sS", "--fail", "--cacert", ca, "-u", "alice:secret-alice", "-o", "/dev/null",
                    "-H", "Content-Type: application/octet-stream", "-H", f"If-Match: {etag}",
                    "-T", corps, URL], check=True)
    os.unlink(corps)


def mesurer(f):
    vieillir()
    debut = time.perf_counter()
    f()
    return time.perf_counter() - debut


a, b = [], []
for _ in range(RUNS):
    a.append(mesurer(nous))
    b.append(mesurer(curl))
ta, tb = statistics.median(a), statistics.median(b)
print(f"lire_distant + ecrire_distant (2 Mio) : {ta:.4f} s ; curl GET + PUT : {tb:.4f} s ; rapport {ta / tb:.2f}")
if ta / tb > 1.2:
    sys.exit("ÉCHEC : au-delà de 1,2 fois curl.")
print("Dans la limite de 1,2 fois curl.")
PY
