#!/usr/bin/env python3
"""A scripted IMAPS server for what Dovecot will not do.

Usage: faux_imap.py CERT KEY JOURNAL [PORT [ADDRESS [OTHER_CERT OTHER_KEY]]]
Listens on ADDRESS (127.0.0.1):PORT (993) with implicit TLS. Every command line is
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
A connection whose SNI name starts with one of these labels plays an
old-mailbox scenario instead, whatever the user (journal lines
"<connection> <SNI name> <line>", and "- <SNI name> CONNEXION" at each
handshake, "<connection> <SNI name> FERMEE" when the client closes):
  bye.…           greets with BYE
  preauth.…       greets with PREAUTH
  logindisabled.… greets with OK [CAPABILITY … LOGINDISABLED]
  refuse.…        LOGIN: NO [AUTHENTICATIONFAILED] Authentication failed.
  application.…   LOGIN: NO with the application-password text
  connexions.…    LOGIN: NO [AUTHENTICATIONFAILED] too many connections
  illisible.…     LIST answers an unterminated quoted name
  lent.…          folders A, B, C of 2 messages of 1000 bytes; every FETCH
                  is answered whole after 0.6 s
  bloque.…        INBOX of 12000 messages; the first FETCH sends half its
                  lines, then nothing until the client closes
  autre-nom.…     the handshake presents OTHER_CERT (made for another name)
"""
import asyncio
import re
import ssl
import sys

cert, key, journal = sys.argv[1], sys.argv[2], sys.argv[3]
port = int(sys.argv[4]) if len(sys.argv) > 4 else 993
adresse = sys.argv[5] if len(sys.argv) > 5 else "127.0.0.1"
autre_cert = sys.argv[6:8] if len(sys.argv) > 7 else None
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
    nom_sni = getattr(ecrivain.get_extra_info("ssl_object"), "nom_sni", None)
    if nom_sni and nom_sni.split(".")[0] in SCENARIOS_SNI:
        return await servir_scenario(lecteur, ecrivain, n, nom_sni)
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


# ---- Old-mailbox scenarios chosen by the SNI name ----------------------------

SCENARIOS_SNI = {"bye", "preauth", "logindisabled", "refuse", "application", "connexions", "illisible", "lent",
                 "bloque", "autre-nom"}
ACCUEILS_SNI = {
    "bye": "* BYE serveur en maintenance",
    "preauth": "* PREAUTH [CAPABILITY IMAP4rev1] deja connecte",
    "logindisabled": "* OK [CAPABILITY IMAP4rev1 LOGINDISABLED] pret",
}
REFUS_SNI = {
    "refuse": "NO [AUTHENTICATIONFAILED] Authentication failed.",
    "application": "NO [AUTHENTICATIONFAILED] Please log in with an application-specific password.",
    "connexions": "NO [AUTHENTICATIONFAILED] too many connections",
}
DOSSIERS_SNI = {"lent": {"A": 2, "B": 2, "C": 2}, "bloque": {"INBOX": 12000}}


def choisir_sni(objet, nom, contexte):
    """Notes the handshake and keeps the name for the connection."""
    objet.nom_sni = nom
    if not nom or nom.split(".")[0] not in SCENARIOS_SNI:
        return
    noter("-", nom, "CONNEXION")
    if nom.startswith("autre-nom.") and autre_cert:
        autre = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        autre.load_cert_chain(*autre_cert)
        objet.context = autre


def lignes_fetch(debut, fin):
    return "".join(f'* {i} FETCH (RFC822.SIZE 1000 INTERNALDATE "05-Mar-2024 10:00:00 +0100")\r\n'
                   for i in range(debut, fin + 1))


async def servir_scenario(lecteur, ecrivain, n, nom):
    genre = nom.split(".")[0]
    dossiers = DOSSIERS_SNI.get(genre, {"INBOX": 0})
    ecrire = lambda texte: ecrivain.write(texte.encode())
    ecrire(ACCUEILS_SNI.get(genre, "* OK [CAPABILITY IMAP4rev1] faux pret") + "\r\n")
    try:
        await ecrivain.drain()
        if genre == "bye":
            return
        while True:
            ligne = await lire_commande(lecteur, ecrivain)
            if ligne is None:
                noter(n, nom, "FERMEE")
                return
            noter(n, nom, ligne)
            tag, verbe, reste = (ligne.split(" ", 2) + ["", ""])[:3]
            verbe = verbe.upper()
            nom_dossier = reste.split(" ")[0].strip('"')
            if verbe == "LOGIN" and genre in REFUS_SNI:
                ecrire(f"{tag} {REFUS_SNI[genre]}\r\n")
            elif verbe == "CAPABILITY":
                ecrire(f"* CAPABILITY IMAP4rev1\r\n{tag} OK fait\r\n")
            elif verbe == "LIST" and genre == "illisible":
                ecrire(f'* LIST (\\HasNoChildren) "/" "INBOX\r\n{tag} OK fait\r\n')
            elif verbe == "LIST":
                ecrire("".join(f'* LIST (\\HasNoChildren) "/" "{d}"\r\n' for d in dossiers) + f"{tag} OK fait\r\n")
            elif verbe == "STATUS":
                ecrire(f'* STATUS "{nom_dossier}" (MESSAGES {dossiers.get(nom_dossier, 0)})\r\n{tag} OK fait\r\n')
            elif verbe == "EXAMINE":
                ecrire(f"* {dossiers.get(nom_dossier, 0)} EXISTS\r\n{tag} OK [READ-ONLY] fait\r\n")
            elif verbe == "FETCH":
                debut, fin = (int(x) for x in reste.split(" ")[0].split(":"))
                if genre == "lent":
                    # Well under the 1 s a read is always given, so that an
                    # answer late past the deadline is still read in time.
                    await asyncio.sleep(0.6)
                if genre == "bloque":
                    ecrire(lignes_fetch(debut, (debut + fin) // 2))
                    await ecrivain.drain()
                    await lecteur.read()
                    noter(n, nom, "FERMEE")
                    return
                ecrire(lignes_fetch(debut, fin) + f"{tag} OK fait\r\n")
            elif verbe == "LOGOUT":
                ecrire(f"* BYE au revoir\r\n{tag} OK fini\r\n")
                await ecrivain.drain()
                return
            else:
                ecrire(f"{tag} OK fait\r\n")
            await ecrivain.drain()
    except (ConnectionError, asyncio.IncompleteReadError, ssl.SSLError):
        noter(n, nom, "FERMEE")
    finally:
        ecrivain.close()


async def principal():
    ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    ctx.load_cert_chain(cert, key)
    ctx.sni_callback = choisir_sni
    serveur = await asyncio.start_server(servir, adresse, port, ssl=ctx)
    async with serveur:
        await serveur.serve_forever()


asyncio.run(principal())
