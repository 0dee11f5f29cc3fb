#!/usr/bin/env python3
"""A scripted ManageSieve server on 4190 for what Dovecot will not do.

Usage: faux_sieve.py CERT KEY MODE_FILE REPLIES_DIR JOURNAL
At each connection it reads its mode from MODE_FILE. Every line it receives is
appended to JOURNAL as "<connection> <clair|tls> <line>", and the number of
each connection that has ended to JOURNAL.fins. After STARTTLS it
runs TLS with CERT and KEY. Once authenticated, a command whose first word has
a file in REPLIES_DIR (LISTSCRIPTS, GETSCRIPT...) is answered with that file's
bytes as they are, after which the server waits for the next line; other
commands get "OK". The modes:
  normal           greeting, STARTTLS, capabilities, AUTHENTICATE accepted
  muet             no greeting, nothing ever
  muet-apres-tls   the handshake, then nothing ever
  refus-starttls   STARTTLS answered NO "Pas de chiffrement ici"; the server
                   then only reads (and logs) what comes in clear
  clair-apres-ok   a plaintext line sent right behind the OK to STARTTLS
  refus-auth       AUTHENTICATE answered NO "Authentication failed."
  ferme-auth       the connection closed when AUTHENTICATE arrives
"""
import os
import socketserver
import ssl
import sys
import threading
import time

cert, key, fichier_mode, reponses, journal = sys.argv[1:6]
verrou = threading.Lock()
compteur = 0

contexte = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
contexte.load_cert_chain(cert, key)

CAPACITES = b'"IMPLEMENTATION" "faux sieve"\r\n"SIEVE" "fileinto vacation"\r\n"SASL" "PLAIN"\r\n'


class Connexion(socketserver.BaseRequestHandler):
    def handle(self):
        global compteur
        with verrou:
            compteur += 1
            self.n = compteur
        with open(fichier_mode, encoding="utf-8") as f:
            self.mode = f.read().strip()
        self.flux = self.request
        self.chiffre = False
        self.tampon = b""
        if self.mode == "muet":
            time.sleep(30)
            return
        self.envoyer(CAPACITES + '"STARTTLS"\r\nOK "faux sieve prêt"\r\n'.encode())
        while True:
            ligne = self.lire()
            if ligne is None:
                return
            mot = ligne.split(b" ")[0].upper().decode("ascii", "replace")
            if mot == "STARTTLS" and not self.chiffre:
                if self.mode == "refus-starttls":
                    self.envoyer(b'NO "Pas de chiffrement ici"\r\n')
                    while self.lire() is not None:
                        pass
                    return
                reponse = b"OK\r\n"
                if self.mode == "clair-apres-ok":
                    reponse += b'"IMPLEMENTATION" "en clair"\r\n'
                self.envoyer(reponse)
                try:
                    self.flux = contexte.wrap_socket(self.request, server_side=True)
                except (ssl.SSLError, OSError):
                    return
                self.chiffre = True
                self.tampon = b""
                if self.mode == "muet-apres-tls":
                    time.sleep(30)
                    return
                self.envoyer(CAPACITES + b"OK\r\n")
            elif mot == "AUTHENTICATE":
                if self.mode == "ferme-auth":
                    return
                if self.mode == "refus-auth":
                    self.envoyer(b'NO "Authentication failed."\r\n')
                else:
                    self.envoyer(b'OK "Logged in."\r\n')
            elif mot == "LOGOUT":
                self.envoyer(b'OK "Logout completed."\r\n')
                return
            elif mot == "PUTSCRIPT":
                taille = int(ligne.rsplit(b"{", 1)[1].rstrip(b"+}"))
                self.lire_octets(taille + 2)
                self.envoyer(self.reponse(mot) or b"OK\r\n")
            else:
                self.envoyer(self.reponse(mot) or b"OK\r\n")

    def finish(self):
        # The connection's number once it has ended, beside the journal: a test
        # reads the journal once every connection in it has ended.
        with open(journal + ".fins", "a", encoding="utf-8") as j:
            j.write(f"{self.n}\n")

    def reponse(self, mot):
        chemin = os.path.join(reponses, mot)
        if not os.path.exists(chemin):
            return None
        with open(chemin, "rb") as f:
            return f.read()

    def envoyer(self, octets):
        try:
            self.flux.sendall(octets)
        except (OSError, ssl.SSLError):
            pass

    def recevoir(self):
        try:
            bloc = self.flux.recv(65536)
        except (OSError, ssl.SSLError):
            return False
        self.tampon += bloc
        return bool(bloc)

    def lire(self):
        while b"\n" not in self.tampon:
            if not self.recevoir():
                return None
        ligne, self.tampon = self.tampon.split(b"\n", 1)
        ligne = ligne.rstrip(b"\r")
        with open(journal, "a", encoding="utf-8") as j:
            j.write(f"{self.n} {'tls' if self.chiffre else 'clair'} {ligne.decode('utf-8', 'replace')}\n")
        return ligne

    def lire_octets(self, n):
        while len(self.tampon) < n:
            if not self.recevoir():
                return
        self.tampon = self.tampon[n:]


class Serveur(socketserver.ThreadingTCPServer):
    allow_reuse_address = True
    daemon_threads = True


Serveur(("127.0.0.1", 4190), Connexion).serve_forever()
