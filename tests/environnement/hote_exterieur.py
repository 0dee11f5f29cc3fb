#!/usr/bin/python3
"""A host outside every service domain, for the tests: answers every request
with a small page and keeps what it received; GET /_recus gives that list
(method, path, Host) without adding itself to it.
Usage: hote_exterieur.py CERT KEY PORT"""
import json
import ssl
import sys
import threading
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

RECUS = []
VERROU = threading.Lock()


class Gestionnaire(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def traiter(self):
        if self.path == "/_recus":
            with VERROU:
                corps = json.dumps(RECUS).encode()
        else:
            with VERROU:
                RECUS.append([self.command, self.path, self.headers.get("Host", "")])
            corps = b"<!doctype html><title>dehors</title>dehors"
        self.send_response(200)
        self.send_header("Content-Length", str(len(corps)))
        self.end_headers()
        self.wfile.write(corps)

    do_GET = do_POST = do_HEAD = traiter


serveur = ThreadingHTTPServer(("127.0.0.1", int(sys.argv[3])), Gestionnaire)
serveur.daemon_threads = True
contexte = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
contexte.load_cert_chain(sys.argv[1], sys.argv[2])
serveur.socket = contexte.wrap_socket(serveur.socket, server_side=True)
serveur.serve_forever()
