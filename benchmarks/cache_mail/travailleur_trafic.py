#!/usr/bin/env python3
"""What the clients of the finished sessions in Dovecot's raw log sent, printed
as one line and the log then emptied, for the worker's benchmarks:
  TRAFIC NAME COMMANDS ROUND_TRIPS SERVER_MS NAME×COUNT,...
ROUND_TRIPS counts the client lines sent after a server line; SERVER_MS is
the time during which a session had a command between its line and its tagged
answer (the server's own work, the time its answers took to go out included),
each moment counted once however many commands a client sent ahead.
Usage: travailleur_trafic.py RAWLOG_DIR NAME"""
import collections
import glob
import os
import sys

rep, nom = sys.argv[1], sys.argv[2]
commandes = allers = 0
serveur = 0.0
noms = collections.Counter()


def lignes_datees(chemin):
    """(time, words) of each line that begins with a time."""
    try:
        with open(chemin, "rb") as f:
            for l in f:
                mots = l.split()
                try:
                    yield float(mots[0]), mots[1:]
                except (ValueError, IndexError):
                    continue
    except OSError:
        return


for entree in glob.glob(os.path.join(rep, "*.in")):
    envoyees = {}
    lignes = []
    for t, mots in lignes_datees(entree):
        lignes.append((t, "c"))
        if len(mots) >= 2:
            envoyees.setdefault(mots[0], t)
            m = mots[1].upper()
            if m == b"UID" and len(mots) > 2:
                m += b"_" + mots[2].upper()
            noms[m.decode("ascii", "replace")] += 1
    attentes = []
    for t, mots in lignes_datees(entree[:-3] + ".out"):
        lignes.append((t, "s"))
        if len(mots) >= 2 and mots[1] in (b"OK", b"NO", b"BAD") and mots[0] in envoyees:
            attentes.append((envoyees.pop(mots[0]), t))
    fin = None
    for debut, t in sorted(attentes):
        if fin is not None and debut < fin:
            debut = fin
        if t > debut:
            serveur += t - debut
            fin = t
    lignes.sort(key=lambda x: (x[0], x[1] == "c"))
    precedent = "s"
    for _, sens in lignes:
        if sens == "c":
            commandes += 1
            if precedent == "s":
                allers += 1
        precedent = sens
for f in glob.glob(os.path.join(rep, "*")):
    os.remove(f)
print(f"TRAFIC {nom} {commandes} {allers} {serveur * 1000:.0f} " + ",".join(f"{k}×{v}" for k, v in sorted(noms.items())))
