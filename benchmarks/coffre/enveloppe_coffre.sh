#!/usr/bin/env bash
# Argon2id of the recovery envelope: a new envelope (19456 KiB, 2 passes, 1
# lane) and the worst one accepted on reading (65536 KiB, 4, 2), derived by our
# deriver_argon2id beside Debian's argon2 tool with the same parameters, in one
# run: the median processor time of the derivation itself over 9 alternating runs of each
# (both read clock() around the hash alone, so two lanes count both threads),
# the peak memory of each process, and the ratio of the times, which must stay
# within 1.1.
# Usage: bash benchmarks/coffre/enveloppe_coffre.sh BUILD_DIR
set -euo pipefail
BUILD=$(realpath "$1")
command -v argon2 >/dev/null || { echo "enveloppe_coffre.sh : l’outil argon2 manque (scripts/installer-dependances.sh)" >&2; exit 1; }
python3 - "$BUILD/benchmarks/coffre/velto_banc_enveloppe" <<'PY'
import os, re, statistics, subprocess, sys

banc = sys.argv[1]
RUNS = 9


def une_fois(args, entree, lire_secondes):
    """(seconds the program reports, its peak resident memory in KiB) of one run."""
    p = subprocess.Popen(args, stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    sortie, erreur = p.communicate(entree)
    if p.returncode != 0:
        sys.exit(f"ÉCHEC de {args[0]} : {erreur.decode()}")
    return lire_secondes(sortie.decode())


def pic_de_memoire(args, entree):
    p = subprocess.Popen(args, stdin=subprocess.PIPE, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    p.stdin.write(entree or b"")
    p.stdin.close()
    _, _, usage = os.wait4(p.pid, 0)
    return usage.ru_maxrss


def secondes_argon2(sortie):
    return float(re.search(r"([0-9.]+) seconds", sortie).group(1))


echec = False
print(f"{'paramètres (KiB, passes, voies)':34} {'nous (s)':>9} {'argon2 (s)':>11} {'rapport':>8} "
      f"{'pic nous (Mio)':>15} {'pic argon2 (Mio)':>17}")
for m, t, p in ((19456, 2, 1), (65536, 4, 2)):
    a_nous = [banc, str(m), str(t), str(p)]
    a_outil = ["argon2", "0123456789abcdef", "-id", "-t", str(t), "-k", str(m), "-p", str(p), "-l", "32"]
    # Runs alternate, so that the load of the machine weighs on both alike.
    temps_nous, temps_outil = [], []
    for _ in range(RUNS):
        temps_nous.append(une_fois(a_nous, None, float))
        temps_outil.append(une_fois(a_outil, b"secret de secours", secondes_argon2))
    nous, outil = statistics.median(temps_nous), statistics.median(temps_outil)
    pic_nous, pic_outil = pic_de_memoire(a_nous, None), pic_de_memoire(a_outil, b"secret de secours")
    rapport = nous / outil
    echec |= rapport > 1.1
    print(f"{f'{m}, {t}, {p}':34} {nous:9.3f} {outil:11.3f} {rapport:8.2f} {pic_nous / 1024:15.1f} "
          f"{pic_outil / 1024:17.1f}")
print("Dans la limite de 1,1 fois l’outil argon2." if not echec else "ÉCHEC : au-delà de 1,1 fois l’outil argon2.")
sys.exit(1 if echec else 0)
PY
