#!/usr/bin/env python3
"""The peer of one size of the mail copy's scaling benchmark: python's imaplib
fetches what the copy's first refresh fetches, without storing it (SELECT, UID
SEARCH ALL, then by 200 uids, largest first, the header fetch of the copy and
the 4 KB previews of the first part), then sends Dovecot's own UID SEARCH, one TEXT key per word,
six times on the same connection (the first counted as cold, the median of the
other five as warm). Peak memory: this client's for the fetch, the serving
imap process's (VmHWM) for the search.
Usage: croissance_copie_imaplib.py HOST CA_FILE USER PASSWORD FOLDER "WORDS"
Prints: messages, fetch ms, fetch peak KiB, cold search ms, warm search ms,
search peak KiB of the server's process, matches."""
import imaplib
import os
import resource
import ssl
import statistics
import sys
import time

hote, ca, utilisateur, mot_de_passe, dossier, mots = sys.argv[1:7]
CHAMPS = ("FROM TO CC BCC REPLY-TO SUBJECT DATE MESSAGE-ID IN-REPLY-TO REFERENCES CONTENT-TYPE "
          "DISPOSITION-NOTIFICATION-TO RETURN-PATH LIST-ID LIST-UNSUBSCRIBE PRECEDENCE AUTO-SUBMITTED "
          "X-VELTO-ALERTE X-PRIORITY IMPORTANCE PRIORITY")
LOT = 200


def processus_imap():
    """The newest Dovecot imap process, the one serving this connection."""
    meilleur = None
    for pid in filter(str.isdigit, os.listdir("/proc")):
        try:
            with open(f"/proc/{pid}/comm") as f:
                if f.read().strip() != "imap":
                    continue
            depart = int(open(f"/proc/{pid}/stat").read().rsplit(")", 1)[1].split()[19])
        except OSError:
            continue
        if meilleur is None or depart > meilleur[0]:
            meilleur = (depart, pid)
    return meilleur and meilleur[1]


def pic_kio(pid):
    for ligne in open(f"/proc/{pid}/status"):
        if ligne.startswith("VmHWM:"):
            return int(ligne.split()[1])
    return -1


def ms(debut):
    return (time.monotonic() - debut) * 1000


imap = imaplib.IMAP4_SSL(hote, 993, ssl_context=ssl.create_default_context(cafile=ca))
imap.login(utilisateur, mot_de_passe)
debut = time.monotonic()
imap.select(f'"{dossier}"', readonly=True)
_, r = imap.uid("SEARCH", "ALL")
uids = sorted((int(u) for u in r[0].split()), reverse=True)
for i in range(0, len(uids), LOT):
    ensemble = ",".join(map(str, uids[i:i + LOT]))
    imap.uid("FETCH", ensemble,
             f"(UID FLAGS INTERNALDATE RFC822.SIZE BODYSTRUCTURE BODY.PEEK[HEADER.FIELDS ({CHAMPS})])")
    imap.uid("FETCH", ensemble, "(UID BODY.PEEK[1]<0.4096>)")
recuperer_ms = ms(debut)
recuperer_kio = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss

# Each word its own TEXT key, all of them required, as our search takes the words.
cles = [x for mot in mots.split() for x in ("TEXT", f'"{mot}"')]
durees = []
for _ in range(6):
    debut = time.monotonic()
    _, r = imap.uid("SEARCH", *cles)
    durees.append(ms(debut))
trouves = len(r[0].split())
serveur = processus_imap()
recherche_kio = pic_kio(serveur) if serveur else -1
imap.logout()
print(len(uids), f"{recuperer_ms:.1f}", recuperer_kio, f"{durees[0]:.1f}", f"{statistics.median(durees[1:]):.2f}",
      recherche_kio, trouves)
