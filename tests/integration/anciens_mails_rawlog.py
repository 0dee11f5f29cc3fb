#!/usr/bin/env python3
"""Reads Dovecot's rawlog of old-mailbox measurements run under one shortened
budget. For each session: how many EXAMINE, the FETCH ranges, whether LOGOUT
came, and how late the last EXAMINE or FETCH came after the deadline, taken as
the first EXAMINE's time plus the budget (the deadline is set just before it).
Usage: anciens_mails_rawlog.py RAWLOG_DIR BUDGET_SECONDS [TOLERANCE_SECONDS]
Prints one line a session:
  NAME examine=N fetch=A:B,C:D logout=oui|non retard_ms=X
and exits 1 when a command came more than the tolerance (0.01 s) past the deadline."""
import glob
import os
import sys

dossier, budget = sys.argv[1], float(sys.argv[2])
tolerance = float(sys.argv[3]) if len(sys.argv) > 3 else 0.01
echec = False
for chemin in sorted(glob.glob(os.path.join(dossier, "*.in"))):
    commandes = []
    for ligne in open(chemin, "rb").read().decode("utf-8", "replace").splitlines():
        champs = ligne.split(" ")
        if len(champs) >= 3 and champs[0].replace(".", "", 1).isdigit():
            commandes.append((float(champs[0]), champs[2].upper(), champs[3:]))
    mesures = [c for c in commandes if c[1] in ("EXAMINE", "FETCH")]
    plages = [c[2][0] for c in commandes if c[1] == "FETCH" and c[2]]
    retard = 0.0
    if mesures:
        echeance = next(t for t, v, _ in mesures if v == "EXAMINE") + budget
        retard = max(t for t, _, _ in mesures) - echeance
        echec = echec or retard > tolerance
    logout = any(v == "LOGOUT" for _, v, _ in commandes)
    print(f"{os.path.basename(chemin)} examine={sum(v == 'EXAMINE' for _, v, _ in mesures)} "
          f"fetch={','.join(plages)} logout={'oui' if logout else 'non'} retard_ms={max(retard, 0) * 1000:.1f}")
sys.exit(1 if echec else 0)
