#!/usr/bin/env python3
"""A scripted submission server on 587 for what Postfix will not do.

Usage: faux_smtp.py CERT KEY MODE_FILE JOURNAL [ADDRESS,...]
Listens on port 587 of each ADDRESS (127.0.0.1) and offers STARTTLS with CERT and KEY. At
each connection it reads its mode from MODE_FILE; every line it receives is
appended to JOURNAL as "<connection> <mode> <line>", data lines included, and
the number of each connection that has ended to JOURNAL.fins.
Before TLS it always announces STARTTLS (unless the mode says otherwise),
AUTH PLAIN LOGIN, 8BITMIME and SMTPUTF8, so that a client keeping them after
TLS shows. The modes:
  normal            after TLS: AUTH PLAIN LOGIN, 8BITMIME, SMTPUTF8; accepts all
  sans-starttls     no STARTTLS at all
  login-seul        AUTH LOGIN only, challenges "Username:" then "Password:"
  challenge-inconnu AUTH LOGIN only, challenge "Who are you?"
  onze-challenges   AUTH LOGIN only, "Username:" eleven times
  sans-auth         no AUTH after TLS
  sans-8bitmime     no 8BITMIME after TLS
  sans-smtputf8     no SMTPUTF8 after TLS
  muet              the greeting, then nothing ever again
  clair-apres-220   a plaintext reply sent right behind "220 Ready to start TLS"
  transitoire       MAIL FROM answered 451
"""
import base64
import socket
import socketserver
import ssl
import sys
import threading
import time

cert, key, fichier_mode, journal = sys.argv[1:5]
adresses = (sys.argv[5] if len(sys.argv) > 5 else "127.0.0.1").split(",")
verrou = threading.Lock()
compteur = 0

contexte = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
contexte.load_cert_chain(cert, key)


def b64(texte):
    return base64.b64encode(texte.encode()).decode()


def extensions(mode, chiffre):
    x = ["faux.courriel.test"]
    if not chiffre:
        if mode != "sans-starttls":
            x.append("STARTTLS")
        return x + ["AUTH PLAIN LOGIN", "8BITMIME", "SMTPUTF8"]
    if mode in ("login-seul", "challenge-inconnu", "onze-challenges"):
        x.append("AUTH LOGIN")
    elif mode != "sans-auth":
        x.append("AUTH PLAIN LOGIN")
    if mode != "sans-8bitmime":
        x.append("8BITMIME")
    if mode != "sans-smtputf8":
        x.append("SMTPUTF8")
    return x


def challenges(mode):
    if mode == "challenge-inconnu":
        return [b64("Who are you?")]
    if mode == "onze-challenges":
        return [b64("Username:")] * 11
    return [b64("Username:"), b64("Password:")]


class Connexion(socketserver.BaseRequestHandler):
    def handle(self):
        global compteur
        with verrou:
            compteur += 1
            self.n = compteur
        with open(fichier_mode, encoding="utf-8") as f:
            self.mode = f.read().strip()
        self.flux = self.request
        self.tampon = b""
        self.envoyer("220 faux.courriel.test ESMTP")
        if self.mode == "muet":
            time.sleep(30)
            return
        chiffre = False
        while True:
            ligne = self.lire()
            if ligne is None:
                return
            verbe = ligne.split(" ")[0].upper()
            if verbe in ("EHLO", "HELO"):
                x = extensions(self.mode, chiffre)
                self.envoyer("\r\n".join(f"250-{e}" for e in x[:-1]) + ("\r\n" if len(x) > 1 else "") + f"250 {x[-1]}")
            elif verbe == "STARTTLS" and not chiffre:
                if self.mode == "clair-apres-220":
                    self.envoyer("220 Ready to start TLS\r\n250 injecte")
                else:
                    self.envoyer("220 Ready to start TLS")
                try:
                    self.flux = contexte.wrap_socket(self.request, server_side=True)
                except (ssl.SSLError, OSError):
                    return
                self.tampon = b""
                chiffre = True
            elif verbe == "AUTH":
                if not self.authentifier(ligne):
                    return
            elif verbe == "MAIL":
                self.envoyer("451 4.3.0 Essayez plus tard" if self.mode == "transitoire" else "250 2.1.0 Ok")
            elif verbe == "RCPT":
                self.envoyer("250 2.1.5 Ok")
            elif verbe == "DATA":
                self.envoyer("354 Fin par <CR><LF>.<CR><LF>")
                while True:
                    l = self.lire()
                    if l is None:
                        return
                    if l == ".":
                        break
                self.envoyer("250 2.0.0 Ok: queued")
            elif verbe == "QUIT":
                self.envoyer("221 2.0.0 Bye")
                return
            else:
                self.envoyer("502 5.5.2 Error: command not recognized")

    def finish(self):
        # The connection's number once it has ended, beside the journal: a test
        # reads the journal once every connection in it has ended.
        with open(journal + ".fins", "a", encoding="utf-8") as j:
            j.write(f"{self.n}\n")

    def authentifier(self, ligne):
        if ligne.upper().startswith("AUTH PLAIN "):
            self.envoyer("235 2.7.0 Authentication successful")
            return True
        for c in challenges(self.mode):
            self.envoyer(f"334 {c}")
            if self.lire() is None:
                return False
        self.envoyer("235 2.7.0 Authentication successful")
        return True

    def envoyer(self, texte):
        self.flux.sendall(texte.encode() + b"\r\n")

    def lire(self):
        while b"\r\n" not in self.tampon:
            try:
                bloc = self.flux.recv(65536)
            except (OSError, ssl.SSLError):
                return None
            if not bloc:
                return None
            self.tampon += bloc
        ligne, self.tampon = self.tampon.split(b"\r\n", 1)
        texte = ligne.decode("utf-8", "replace")
        with open(journal, "a", encoding="utf-8") as j:
            j.write(f"{self.n} {self.mode} {texte}\n")
        return texte


class Serveur(socketserver.ThreadingTCPServer):
    allow_reuse_address = True
    daemon_threads = True


serveurs = [Serveur((a, 587), Connexion) for a in adresses]
for s in serveurs[1:]:
    threading.Thread(target=s.serve_forever, daemon=True).start()
serveurs[0].serve_forever()
