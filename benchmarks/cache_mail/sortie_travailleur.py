"""The figures the worker's benchmarks gather in their output file, read back
for their report: "MESURE NAME ms" and "CPU NAME ms" (travailleur_commun.sh's
chrono), "INTERNE NAME ms" (the pass as the program timed it) and "TRAFIC NAME
COMMANDS ROUND_TRIPS SERVER_MS [NAMES]" (travailleur_trafic.py); other lines
are left alone."""


def lire(chemin):
    """(wall ms, pass ms, processor ms, traffic) of each NAME, four dicts."""
    m, dedans, cpu, t = {}, {}, {}, {}
    for l in open(chemin):
        p = l.split()
        if p and p[0] == "MESURE":
            m[p[1]] = float(p[2])
        if p and p[0] == "INTERNE":
            dedans[p[1]] = float(p[2])
        if p and p[0] == "CPU":
            cpu[p[1]] = float(p[2])
        if p and p[0] == "TRAFIC":
            t[p[1]] = (int(p[2]), int(p[3]), int(p[4]), p[5] if len(p) > 5 else "")
    return m, dedans, cpu, t
