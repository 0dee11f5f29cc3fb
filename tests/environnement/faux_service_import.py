#!/usr/bin/python3
"""The old-mail import service for the tests, over HTTPS on 127.0.0.1:443 with
a certificate of the test CA. Each POST is appended to the log (one JSON line:
path, authorization, body), then answered as the scenario file says, read
again for every request:
  etat        200 {"etat":"pret","suite":1}
  etat-nombre 200 {"etat":3}
  pas-json    200 with a text that is not JSON
  429 / 500   that status
  302         a redirect to /cible (whose requests are logged too)
  taille-N    200, a JSON object of exactly N bytes whose etat is a string
Usage: faux_service_import.py CERT KEY LOG SCENARIO READY_FILE"""
import http.server
import json
import ssl
import sys

cert, cle, journal, scenario, pret = sys.argv[1:6]


class Gestionnaire(http.server.BaseHTTPRequestHandler):
    def log_message(self, *args):
        pass

    def repondre(self, statut, corps=b"", entetes=()):
        self.send_response(statut)
        for n, v in entetes:
            self.send_header(n, v)
        self.send_header("Content-Length", str(len(corps)))
        self.end_headers()
        self.wfile.write(corps)

    def do_POST(self):
        corps = self.rfile.read(int(self.headers.get("Content-Length", 0)))
        with open(journal, "a") as f:
            f.write(json.dumps({"chemin": self.path, "autorisation": self.headers.get("authorization"),
                                "type": self.headers.get("content-type"), "corps": corps.decode()}) + "\n")
        quoi = open(scenario).read().strip()
        if quoi == "etat":
            return self.repondre(200, b'{"etat":"pret","suite":1}')
        if quoi == "etat-nombre":
            return self.repondre(200, b'{"etat":3}')
        if quoi == "pas-json":
            return self.repondre(200, b"pas du JSON")
        if quoi in ("429", "500"):
            return self.repondre(int(quoi), b'{"etat":"non"}')
        if quoi == "302":
            return self.repondre(302, b"", [("Location", "https://compte.velto.test/cible")])
        if quoi.startswith("taille-"):
            n = int(quoi[7:])
            debut = b'{"etat":"pret","bourrage":"'
            return self.repondre(200, debut + b"x" * (n - len(debut) - 2) + b'"}')
        return self.repondre(404)


serveur = http.server.ThreadingHTTPServer(("127.0.0.1", 443), Gestionnaire)
contexte = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
contexte.load_cert_chain(cert, cle)
serveur.socket = contexte.wrap_socket(serveur.socket, server_side=True)
open(pret, "w").close()
serveur.serve_forever()
