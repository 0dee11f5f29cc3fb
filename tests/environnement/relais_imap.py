#!/usr/bin/env python3
"""An IMAP relay that injects faults: TLS on 993 with a test certificate, in
front of a Dovecot on another local port (plain IMAP). The rules are read
again from a JSON file for every command line and every connection:
  "bad_modseq": true       a STATUS asking HIGHESTMODSEQ is answered BAD
  "sans_modseq": true      HIGHESTMODSEQ is removed from STATUS answers
  "non_fetch": 12          a UID FETCH naming uid 12 is answered NO
  "lent_status": 0.5       a STATUS is passed on after that many seconds
  "connexions": "refuser"  a connection is reset at once (no TLS)
  "connexions": "couper"   a connection is closed after the TLS handshake
Every command line sent by a client is appended to the journal, and every
connection as the line "CONNEXION".
Usage: relais_imap.py CERT KEY UPSTREAM_PORT RULES_FILE JOURNAL [PORT]"""
import json
import re
import socket
import ssl
import struct
import sys
import threading
import time

cert, cle, amont, regles_chemin, journal_chemin = sys.argv[1:6]
port = int(sys.argv[6]) if len(sys.argv) > 6 else 993
verrou = threading.Lock()
LITTERAL = re.compile(rb"\{(\d+)\+?\}\r\n$")


def regles():
    try:
        with open(regles_chemin) as f:
            return json.load(f)
    except (OSError, ValueError):
        return {}


def noter(ligne):
    with verrou, open(journal_chemin, "ab") as f:
        f.write(ligne.rstrip(b"\r\n") + b"\n")


def lire_ligne_et_litteraux(entree):
    """One line with the literals it announces, as bytes; b"" at the end."""
    ligne = entree.readline()
    if not ligne:
        return b"", b""
    tout = ligne
    while True:
        m = LITTERAL.search(tout)
        if not m:
            return ligne, tout
        tout += entree.read(int(m.group(1)))
        suite = entree.readline()
        if not suite:
            return ligne, tout
        tout += suite


def vers_client(serveur, client):
    entree = serveur.makefile("rb")
    try:
        while True:
            _, bloc = lire_ligne_et_litteraux(entree)
            if not bloc:
                break
            if regles().get("sans_modseq"):
                if bloc.startswith(b"* OK [HIGHESTMODSEQ"):
                    continue
                if bloc.startswith(b"* STATUS"):
                    bloc = re.sub(rb" ?HIGHESTMODSEQ \d+", b"", bloc)
            client.sendall(bloc)
    except OSError:
        pass
    finally:
        for s in (client, serveur):
            try:
                s.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass


def servir(brut, contexte):
    r = regles()
    if r.get("connexions") == "refuser":
        # Noted before the reset, so that the client never sees it first.
        noter(b"CONNEXION refusee")
        brut.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
        brut.close()
        return
    noter(b"CONNEXION")
    try:
        client = contexte.wrap_socket(brut, server_side=True)
    except (OSError, ssl.SSLError):
        brut.close()
        return
    if r.get("connexions") == "couper":
        client.close()
        return
    serveur = socket.create_connection(("127.0.0.1", int(amont)))
    threading.Thread(target=vers_client, args=(serveur, client), daemon=True).start()
    entree = client.makefile("rb")
    try:
        while True:
            ligne, bloc = lire_ligne_et_litteraux(entree)
            if not bloc:
                break
            mots = ligne.split(b" ", 2)
            etiquette = mots[0]
            commande = ligne.upper()
            # The journal keeps no password.
            noter(etiquette + b" LOGIN" if commande.split(b" ")[1:2] == [b"LOGIN"] else ligne)
            r = regles()
            if r.get("bad_modseq") and b" STATUS " in commande and b"HIGHESTMODSEQ" in commande:
                client.sendall(etiquette + b" BAD Unknown STATUS item HIGHESTMODSEQ\r\n")
                continue
            if r.get("lent_status") and b" STATUS " in commande:
                time.sleep(float(r["lent_status"]))
            uid = r.get("non_fetch")
            if uid is not None and re.search(rb" UID FETCH (\S+,)?%d(,\S+)? " % int(uid), commande):
                client.sendall(etiquette + b" NO Message indisponible\r\n")
                continue
            serveur.sendall(bloc)
    except OSError:
        pass
    finally:
        try:
            serveur.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass


def main():
    contexte = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    contexte.load_cert_chain(cert, cle)
    ecoute = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    ecoute.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    ecoute.bind(("127.0.0.1", port))
    ecoute.listen(32)
    print("pret", flush=True)
    while True:
        brut, _ = ecoute.accept()
        threading.Thread(target=servir, args=(brut, contexte), daemon=True).start()


if __name__ == "__main__":
    main()
