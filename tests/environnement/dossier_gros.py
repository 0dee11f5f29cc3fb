#!/usr/bin/env python3
"""Writes COUNT small unseen messages straight into a maildir folder (its cur/),
much faster than saving them one by one; Dovecot indexes them on first use.

Usage: dossier_gros.py MAILDIR_FOLDER COUNT
"""
import os
import sys

dossier, nombre = sys.argv[1], int(sys.argv[2])
cur = os.path.join(dossier, "cur")
os.makedirs(cur, exist_ok=True)
for i in range(nombre):
    with open(os.path.join(cur, f"1700000000.M{i}P1.essai:2,"), "wb") as f:
        f.write(b"From: a@courriel.test\r\nSubject: m%d\r\n\r\nx\r\n" % i)
