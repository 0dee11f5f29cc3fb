#!/usr/bin/python3
"""Local HTTPS test server of the desktop services.

Usage: serveur_https.py CERT KEY PORT [PORT...]

Answers under every name of its certificate:
  /echo...            200, JSON {method, path, headers: [[name, value]...], body_hex}
  /statut/N           status N, body "statut N"
  /redirige?code=C&vers=URL   status C (default 302) with Location URL
  /boucle             a redirect to itself
  /gzip, /br          a text body compressed as asked by Accept-Encoding
  /entetes            odd response headers (empty, non-ASCII, repeated, mixed case)
  /vus                JSON list of the Host headers seen so far
"""
import gzip
import json
import ssl
import sys
import threading
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from urllib.parse import parse_qs, urlsplit

import brotli

TEXTE = ("Bonjour, voici un corps compressé. " * 20).encode("utf-8")
VUS = []
VERROU = threading.Lock()


class Gestionnaire(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def repondre(self, statut, corps=b"", entetes=()):
        self.send_response(statut)
        for nom, valeur in entetes:
            self.send_header(nom, valeur)
        self.send_header("Content-Length", str(len(corps)))
        self.end_headers()
        if self.command != "HEAD":
            self.wfile.write(corps)

    def traiter(self):
        with VERROU:
            VUS.append(self.headers.get("Host", ""))
        longueur = int(self.headers.get("Content-Length", "0") or "0")
        corps = self.rfile.read(longueur) if longueur else b""
        url = urlsplit(self.path)
        q = parse_qs(url.query)
        if url.path.startswith("/echo"):
            rapport = {
                "method": self.command,
                "path": self.path,
                "headers": [[k, v] for k, v in self.headers.items()],
                "body_hex": corps.hex(),
            }
            self.repondre(200, json.dumps(rapport).encode(), [("Content-Type", "application/json")])
        elif url.path.startswith("/statut/"):
            n = int(url.path.rsplit("/", 1)[1])
            self.repondre(n, f"statut {n}".encode(), [("Content-Type", "text/plain")])
        elif url.path == "/redirige":
            code = int(q.get("code", ["302"])[0])
            self.repondre(code, b"ailleurs", [("Location", q["vers"][0]), ("X-Redirection", "oui")])
        elif url.path == "/boucle":
            self.repondre(302, b"", [("Location", "/boucle")])
        elif url.path in ("/gzip", "/br"):
            voulu = url.path[1:]
            accepte = self.headers.get("Accept-Encoding", "")
            if voulu not in accepte:
                self.repondre(406, b"encodage non annonce")
                return
            c = gzip.compress(TEXTE) if voulu == "gzip" else brotli.compress(TEXTE)
            self.repondre(200, c, [("Content-Encoding", voulu), ("Content-Type", "text/plain; charset=utf-8")])
        elif url.path == "/entetes":
            self.repondre(200, b"ok", [
                ("X-Vide", ""),
                ("X-Latin", "caf\u00e9"),
                ("X-Double", "un"),
                ("X-Double", "deux"),
                ("X-MiXeD-Case", "Valeur Avec  Espaces"),
                ("X-Tab", "a\tb"),
            ])
        elif url.path == "/vus":
            with VERROU:
                self.repondre(200, json.dumps(VUS).encode())
        else:
            self.repondre(404, b"introuvable")

    do_GET = do_POST = do_PUT = do_DELETE = do_PATCH = do_HEAD = do_PROPFIND = do_MKCOL = traiter


def main():
    cert, cle, ports = sys.argv[1], sys.argv[2], [int(p) for p in sys.argv[3:]]
    contexte = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    contexte.load_cert_chain(cert, cle)
    serveurs = []
    for port in ports:
        s = ThreadingHTTPServer(("127.0.0.1", port), Gestionnaire)
        s.daemon_threads = True
        s.socket = contexte.wrap_socket(s.socket, server_side=True)
        serveurs.append(s)
    for s in serveurs[1:]:
        threading.Thread(target=s.serve_forever, daemon=True).start()
    serveurs[0].serve_forever()


if __name__ == "__main__":
    main()
