#!/usr/bin/env bash
# The vault's cloud copy against Apache mod_dav: lire_distant then
# ecrire_distant with If-Match of a 2 MiB coffre.bin (velto_banc_distant, one
# process) beside curl making the same two requests (GET with
# "Accept-Encoding: identity", then PUT with the ETag read), in one run: the
# median over 9 alternating runs of the time of the two requests (ours as the
# program measures them, curl's as the sum of its two time_total, process
# starts left out on both sides; curl trusts the system roots and the test CA,
# as many roots as the program's compiled-in list), and their ratio,
# which must stay within 1.2. The file is aged before each run so that Apache
# gives a strong ETag.
# Usage: bash benchmarks/coffre/coffre_distant.sh BUILD_DIR SOURCE_DIR
source "$(dirname "$0")/../../tests/environnement/debut_script.sh" "$@"
trap 'bash "$ENV/apache_dav.sh" arreter' EXIT
bash "$ENV/apache_dav.sh" demarrer "$BUILD"
D="$VELTO_ESPACE/apache/donnees/alice/.veltosuite"
mkdir -p "$D"
head -c 2097152 /dev/urandom > "$D/coffre.bin"
chown -R nobody:nogroup "$D"
cat /etc/ssl/certs/ca-certificates.crt "$BUILD/essais/ca.pem" > "$VELTO_ESPACE/racines.pem"
python3 - "$BUILD/benchmarks/coffre/velto_banc_distant" "$D/coffre.bin" "$VELTO_ESPACE/racines.pem" <<'PY'
import os, re, statistics, subprocess, sys, time

banc, fichier, ca = sys.argv[1:4]
URL = "https://cloud.nuage.test:8443/remote.php/dav/files/alice/.veltosuite/coffre.bin"
RUNS = 9


def vieillir():
    t = time.time() - 10
    os.utime(fichier, (t, t))


def nous():
    return float(subprocess.run([banc, "https://cloud.nuage.test:8443", "alice", "secret-alice"], check=True,
                                capture_output=True, text=True).stdout)


def curl():
    corps = fichier + ".curl"
    entetes = subprocess.run(["curl", "-sS", "--fail", "--cacert", ca, "-u", "alice:secret-alice",
                              "-H", "Accept-Encoding: identity", "-D", "-", "-o", corps,
                              "-w", "temps %{time_total}\n", URL],
                             check=True, capture_output=True, text=True).stdout
    etag = re.search(r"^etag: *(.*?)\r?$", entetes, re.I | re.M).group(1)
    premier = float(re.search(r"^temps (\S+)$", entetes, re.M).group(1))
    second = float(subprocess.run(["curl", "-sS", "--fail", "--cacert", ca, "-u", "alice:secret-alice",
                                   "-o", "/dev/null", "-w", "%{time_total}",
                                   "-H", "Content-Type: application/octet-stream", "-H", f"If-Match: {etag}",
                                   "-T", corps, URL], check=True, capture_output=True, text=True).stdout)
    os.unlink(corps)
    return premier + second


def mesurer(f):
    vieillir()
    return f()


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
