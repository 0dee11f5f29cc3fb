#!/usr/bin/python3
"""A small HTTPS server for the tests on 127.0.0.1:443, with a certificate of
the test CA. Serves a folder, plus four test paths:
  /pose-cookie   sets the cookie "jeton=abc" for a day
  /cookie        answers the Cookie header it received
  /redirige?vers=ADDRESS   answers 302 to ADDRESS
  /goutte        200 announcing 300 bytes, then one byte every 0.2 s until the
                 client goes; FOLDER/.goutte is made once the body has begun
Usage: faux_serveur_https.py FOLDER CERT KEY READY_FILE"""
import functools
import http.server
import os
import ssl
import sys
import time
import urllib.parse

class Gestionnaire(http.server.SimpleHTTPRequestHandler):
    def log_message(self, *args):
        pass

    def repondre(self, statut, corps=b"", entetes=()):
        self.send_response(statut)
        for n, v in entetes:
            self.send_header(n, v)
        self.send_header("Content-Length", str(len(corps)))
        self.end_headers()
        self.wfile.write(corps)

    def do_GET(self):
        adresse = urllib.parse.urlparse(self.path)
        if adresse.path == "/pose-cookie":
            return self.repondre(200, b"ok", [("Set-Cookie", "jeton=abc; Path=/; Max-Age=86400; Secure")])
        if adresse.path == "/cookie":
            return self.repondre(200, (self.headers.get("Cookie") or "").encode())
        if adresse.path == "/redirige":
            vers = urllib.parse.parse_qs(adresse.query)["vers"][0]
            return self.repondre(302, b"", [("Location", vers)])
        if adresse.path == "/goutte":
            self.send_response(200)
            self.send_header("Content-Length", "300")
            self.end_headers()
            try:
                self.wfile.write(b" ")
                self.wfile.flush()
                open(os.path.join(self.directory, ".goutte"), "w").close()
                for _ in range(299):
                    time.sleep(0.2)
                    self.wfile.write(b" ")
                    self.wfile.flush()
            except OSError:
                pass  # the client went
            return
        return super().do_GET()

    def do_POST(self):
        n = int(self.headers.get("Content-Length") or 0)
        corps = self.rfile.read(n)
        self.repondre(200, b"recu:" + corps, [("X-Methode", "POST")])


def servir(gestionnaire, cert, cle, pret, choisir_sni=None):
    """Serves HTTPS on 127.0.0.1:443 until killed, READY_FILE made once it listens."""
    serveur = http.server.ThreadingHTTPServer(("127.0.0.1", 443), gestionnaire)
    serveur.daemon_threads = True
    contexte = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    contexte.load_cert_chain(cert, cle)
    contexte.sni_callback = choisir_sni
    serveur.socket = contexte.wrap_socket(serveur.socket, server_side=True)
    open(pret, "w").close()
    serveur.serve_forever()


if __name__ == "__main__":
    dossier, cert, cle, pret = sys.argv[1:5]
    servir(functools.partial(Gestionnaire, directory=dossier), cert, cle, pret)
