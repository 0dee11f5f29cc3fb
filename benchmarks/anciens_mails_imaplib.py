#!/usr/bin/env python3
"""The baseline of the old-mailbox benchmark: python's imaplib reads the same
sizes and dates, EXAMINE then FETCH a:b (RFC822.SIZE INTERNALDATE) by 5000.
Usage: anciens_mails_imaplib.py HOST CA_FILE USER PASSWORD FOLDER
Prints "MESSAGES OCTETS SECONDS"."""
import imaplib
import re
import ssl
import sys
import time

hote, ca, utilisateur, mot_de_passe, dossier = sys.argv[1:6]
TAILLE = re.compile(rb"RFC822\.SIZE (\d+)")
debut = time.monotonic()
imap = imaplib.IMAP4_SSL(hote, 993, ssl_context=ssl.create_default_context(cafile=ca))
imap.login(utilisateur, mot_de_passe)
_, donnees = imap.select(dossier, readonly=True)
existe = int(donnees[0])
messages = octets = 0
for a in range(1, existe + 1, 5000):
    _, reponses = imap.fetch(f"{a}:{min(existe, a + 4999)}", "(RFC822.SIZE INTERNALDATE)")
    for r in reponses:
        m = TAILLE.search(r if isinstance(r, bytes) else r[0])
        if m:
            messages += 1
            octets += int(m.group(1))
imap.logout()
print(messages, octets, f"{time.monotonic() - debut:.6f}")
