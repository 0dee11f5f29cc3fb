#!/usr/bin/env python3
"""A scripted IMAPS server for what Dovecot will not do.

Usage: faux_imap.py CERT KEY JOURNAL [PORT]
Listens on 127.0.0.1:PORT (993) with implicit TLS. Every command line is
appended to JOURNAL as "<connection> <user or -> <line>". What it does depends
on the user name given to LOGIN:
  indisponible@…  NO [UNAVAILABLE] try again
  connexions@…    NO [AUTHENTICATIONFAILED] too many connections
  refuse@…        NO [AUTHENTICATIONFAILED] Authentication failed.
  coupe@…         logged in; the connection is dropped at LIST
  noop-muet@…     logged in; NOOP is never answered
  sans-depot@…    logged in; APPEND is answered OK and stores nothing
  recherche-coupee@…  logged in; the first UID SEARCH the server hears from
                  it drops the connection, later ones find UID 7
  anyone else     logged in; one folder INBOX with 2 messages, 1 unseen;
                  UID FETCH gives MESSAGE under any UID, UID SEARCH finds nothing
"""
import asyncio
import re
import ssl
import sys

cert, key, journal = sys.argv[1], sys.argv[2], sys.argv[3]
port = int(sys.argv[4]) if len(sys.argv) > 4 else 993
compteur = 0
recherches_coupees = set()
MESSAGE = b"From: a@courriel.test\r\nSubject: essai\r\n\r\nCorps\r\n"

REFUS = {
    "indisponible": "NO [UNAVAILABLE] try again",
    "connexions": "NO [AUTHENTICATIONFAILED] too many connections",
    "refuse": "NO [AUTHENTICATIONFAILED] Authentication failed.",
}


def noter(n, user, ligne):
    with open(journal, "a", encoding="utf-8") as j:
        j.write(f"{n} {user or '-'} {ligne}\n")


async def lire_commande(lecteur, ecrivain):
    """One command line with its synchronising literals inlined."""
    ligne = await lecteur.readline()
    if not ligne:
        return None
    texte = ligne.rstrip(b"\r\n")
    while True:
        m = re.search(rb"\{(\d+)\}$", texte)
        if not m:
            return texte.decode("utf-8", "replace")
        ecrivain.write(b"+ suite\r\n")
        await ecrivain.drain()
        donnees = await lecteur.readexactly(int(m.group(1)))
        suite = (await lecteur.readline()).rstrip(b"\r\n")
        texte = texte[: m.start()] + b'"' + donnees + b'"' + suite


async def servir(lecteur, ecrivain):
    global compteur
    compteur += 1
    n = compteur
    user = None
    ecrivain.write(b"* OK [CAPABILITY IMAP4rev1 LITERAL+] faux pret\r\n")
    await ecrivain.drain()
    try:
        while True:
            ligne = await lire_commande(lecteur, ecrivain)
            if ligne is None:
                return
            noter(n, user, ligne)
            parts = ligne.split(" ", 2)
            tag = parts[0]
            verbe = parts[1].upper() if len(parts) > 1 else ""
            reste = parts[2] if len(parts) > 2 else ""
            if verbe == "LOGIN":
                nom = re.match(r'"([^"]*)"', reste)
                nom = nom.group(1) if nom else reste.split(" ")[0]
                genre = nom.split("@")[0]
                if genre in REFUS:
                    reponse = f"{tag} {REFUS[genre]}\r\n"
                else:
                    user = nom
                    reponse = f"{tag} OK [CAPABILITY IMAP4rev1 MOVE UIDPLUS] connecte\r\n"
            elif verbe == "LOGOUT":
                ecrivain.write(f"* BYE au revoir\r\n{tag} OK fini\r\n".encode())
                await ecrivain.drain()
                return
            elif verbe == "LIST" and user and user.startswith("coupe@"):
                return
            elif verbe == "NOOP" and user and user.startswith("noop-muet@"):
                continue
            elif verbe == "APPEND" and user and user.startswith("sans-depot@"):
                reponse = f"{tag} OK [APPENDUID 1 1] fini\r\n"
            elif verbe == "UID" and reste.upper().startswith("FETCH "):
                uid = reste.split(" ")[1]
                ecrivain.write(f'* 1 FETCH (UID {uid} FLAGS (\\Seen) INTERNALDATE "05-Mar-2024 10:00:00 +0100" '
                               f"BODY[] {{{len(MESSAGE)}}}\r\n".encode() + MESSAGE + b")\r\n")
                reponse = f"{tag} OK fini\r\n"
            elif verbe == "UID" and reste.upper().startswith("SEARCH ") and user and user.startswith("recherche-coupee@"):
                if user not in recherches_coupees:
                    recherches_coupees.add(user)
                    return
                reponse = f"* SEARCH 7\r\n{tag} OK fini\r\n"
            elif verbe == "UID" and reste.upper().startswith("SEARCH "):
                reponse = f"* SEARCH\r\n{tag} OK fini\r\n"
            elif verbe == "LIST":
                reponse = (
                    '* LIST (\\HasNoChildren) "/" INBOX\r\n* STATUS INBOX (MESSAGES 2 UNSEEN 1)\r\n'
                    f"{tag} OK List completed\r\n"
                )
            else:
                reponse = f"{tag} OK fait\r\n"
            ecrivain.write(reponse.encode())
            await ecrivain.drain()
    except (ConnectionError, asyncio.IncompleteReadError, ssl.SSLError):
        return
    finally:
        ecrivain.close()


async def principal():
    ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    ctx.load_cert_chain(cert, key)
    serveur = await asyncio.start_server(servir, "127.0.0.1", port, ssl=ctx)
    async with serveur:
        await serveur.serve_forever()


asyncio.run(principal())
