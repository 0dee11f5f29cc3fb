#!/usr/bin/python3
"""A small HTTPS server for the tests on 127.0.0.1:443, with a certificate of
the test CA. Serves a folder, plus three test paths:
  /pose-cookie   sets the cookie "jeton=abc" for a day
  /cookie        answers the Cookie header it received
  /redirige?vers=ADDRESS   answers 302 to ADDRESS
and the old-mail import service's webhooks, POST /webhook/anciens-mails/...:
each request is appended to FOLDER/journal (one JSON line: path,
authorization, content type, body) and answered as FOLDER/scenario says, read
again for every request: "etat" (200 {"etat":"pret","suite":1}), "etat-nombre"
(200 {"etat":3}), "pas-json", "429", "500", "302" (to /cible), "taille-N"
(200, a JSON object of exactly N bytes whose etat is a string).
Usage: faux_serveur_https.py FOLDER CERT KEY READY_FILE"""
import functools
import http.server
import json
import os
import ssl
import sys
import urllib.parse

dossier, cert, cle, pret = sys.argv[1:5]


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
        return super().do_GET()

    def do_POST(self):
        n = int(self.headers.get("Content-Length") or 0)
        corps = self.rfile.read(n)
        if self.path.startswith("/webhook/anciens-mails/") or self.path == "/cible":
            return self.service_import(corps)
        self.repondre(200, b"recu:" + corps, [("X-Methode", "POST")])

    def service_import(self, corps):
        with open(os.path.join(dossier, "journal"), "a") as f:
            f.write(json.dumps({"chemin": self.path, "autorisation": self.headers.get("authorization"),
                                "type": self.headers.get("content-type"), "corps": corps.decode()}) + "\n")
        quoi = open(os.path.join(dossier, "scenario")).read().strip()
        reponses = {"etat": (200, b'{"etat":"pret","suite":1}'), "etat-nombre": (200, b'{"etat":3}'),
                    "pas-json": (200, b"pas du JSON"), "429": (429, b'{"etat":"non"}'),
                    "500": (500, b'{"etat":"non"}')}
        if quoi in reponses:
            return self.repondre(*reponses[quoi])
        if quoi == "302":
            return self.repondre(302, b"", [("Location", "https://compte.velto.test/cible")])
        if quoi.startswith("taille-"):
            debut = b'{"etat":"pret","bourrage":"'
            return self.repondre(200, debut + b"x" * (int(quoi[7:]) - len(debut) - 2) + b'"}')
        return self.repondre(404)


serveur = http.server.ThreadingHTTPServer(("127.0.0.1", 443), functools.partial(Gestionnaire, directory=dossier))
contexte = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
contexte.load_cert_chain(cert, cle)
serveur.socket = contexte.wrap_socket(serveur.socket, server_side=True)
open(pret, "w").close()
serveur.serve_forever()
