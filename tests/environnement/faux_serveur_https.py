#!/usr/bin/python3
"""A small HTTPS server for the tests: serves a folder on 127.0.0.1:443 with a
certificate of the test CA. Usage: faux_serveur_https.py FOLDER CERT KEY READY_FILE"""
import functools
import http.server
import ssl
import sys

dossier, cert, cle, pret = sys.argv[1:5]


class Gestionnaire(http.server.SimpleHTTPRequestHandler):
    def log_message(self, *args):
        pass


serveur = http.server.ThreadingHTTPServer(("127.0.0.1", 443), functools.partial(Gestionnaire, directory=dossier))
contexte = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
contexte.load_cert_chain(cert, cle)
serveur.socket = contexte.wrap_socket(serveur.socket, server_side=True)
open(pret, "w").close()
serveur.serve_forever()
