#!/usr/bin/env python3
"""The baseline of the old-mailbox benchmark: python's imaplib holds the same
dialogue, LIST and STATUS (MESSAGES) of every selectable folder, then for each
non-empty one EXAMINE and FETCH a:b (RFC822.SIZE INTERNALDATE) by 5000.
Usage: anciens_mails_imaplib.py HOST CA_FILE USER PASSWORD
Prints "MESSAGES OCTETS SECONDS"."""
import imaplib
import re
import ssl
import sys
import time

hote, ca, utilisateur, mot_de_passe = sys.argv[1:5]
TAILLE = re.compile(rb"RFC822\.SIZE (\d+)")
ENTREE = re.compile(rb'\((.*?)\) (?:"[^"]*"|NIL) "?(.*?)"?$')
COMPTE = re.compile(rb"MESSAGES (\d+)")
debut = time.monotonic()
imap = imaplib.IMAP4_SSL(hote, 993, ssl_context=ssl.create_default_context(cafile=ca))
imap.login(utilisateur, mot_de_passe)
imap.capability()
_, entrees = imap.list()
dossiers = []
for e in entrees:
    attributs, nom = ENTREE.match(e).groups()
    if b"\\noselect" not in attributs.lower():
        dossiers.append(nom.decode())
comptes = {}
for nom in dossiers:
    _, r = imap.status(f'"{nom}"', "(MESSAGES)")
    comptes[nom] = int(COMPTE.search(r[0]).group(1))
messages = octets = 0
for nom in dossiers:
    if not comptes[nom]:
        continue
    _, donnees = imap.select(f'"{nom}"', readonly=True)
    existe = int(donnees[0])
    for a in range(1, existe + 1, 5000):
        _, reponses = imap.fetch(f"{a}:{min(existe, a + 4999)}", "(RFC822.SIZE INTERNALDATE)")
        for r in reponses:
            m = TAILLE.search(r if isinstance(r, bytes) else r[0])
            if m:
                messages += 1
                octets += int(m.group(1))
imap.logout()
print(messages, octets, f"{time.monotonic() - debut:.6f}")
