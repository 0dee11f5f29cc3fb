#!/usr/bin/env python3
"""Writes an old mailbox's messages as maildir files whose mtimes (Dovecot's
INTERNALDATEs) go back over 25 years: message i is dated the 15th of the
month (i * 7) % 300 months ago, with a body of i % 97 bytes.
Usage: ancienne_boite.py MAILDIR COUNT"""
import os
import sys
import time

racine, n = sys.argv[1], int(sys.argv[2])
for s in ("cur", "new", "tmp"):
    os.makedirs(os.path.join(racine, s), exist_ok=True)
maintenant = time.localtime()


def date(mois_avant):
    a, m = maintenant.tm_year, maintenant.tm_mon - mois_avant
    while m < 1:
        a, m = a - 1, m + 12
    return time.mktime((a, m, 15, 12, 0, 0, 0, 0, -1))


for i in range(n):
    quand = date((i * 7) % 300)
    m = (f"From: a@orange.fr\r\nTo: zoe@orange.fr\r\nSubject: Message {i}\r\n\r\n{'x' * (i % 97)}\r\n").encode()
    f = os.path.join(racine, "cur", f"{1000000 + i}.m{i}.ancien:2,S")
    with open(f, "wb") as sortie:
        sortie.write(m)
    os.utime(f, (quand, quand))
