#!/usr/bin/python3
"""The old-mail import service's double: HTTPS on 127.0.0.1:443 with a
certificate of the test CA, answering POST /webhook/anciens-mails/preparer
and .../lancer (and /cible, the target of its redirect).

Each request is appended to FOLDER/journal as one JSON line: chemin,
autorisation, type, accept, corps, and "ouvertures": for each sealed password
of the body (source, destination), "ouvert:" and the hex of the opened bytes,
or "refus", opened with the test private key and the request's own parts.
FOLDER/scenario, read again for every request, says the answer:
  etat            200 {"etat":"pret","suite":1}
  etat-nombre     200 {"etat":3}
  pas-json        200, not JSON
  429, 500        that status
  302             302 to /cible
  taille-N        200, a JSON object of exactly N bytes whose etat is a string
  muet            no answer until the client goes
  goutte          200 announcing 100 bytes, then one byte every 0.2 s
  certificat-autre  the handshake presents OTHER_CERT (another name)
Usage: faux_service_import.py FOLDER CERT KEY OTHER_CERT OTHER_KEY PRIVATE_KEY DOMAIN_LABEL KEY_LABEL READY_FILE"""
import base64
import json
import os
import ssl
import sys
import time

ICI = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(ICI, "../unitaires/anciens_mails"))
from cryptography.hazmat.primitives import serialization  # noqa: E402
from faux_serveur_https import Gestionnaire, servir  # noqa: E402
from ouvrir_scelle import ouvrir  # noqa: E402

dossier, cert, cle, autre_cert, autre_cle, privee_pem, domaine, etiquette, pret = sys.argv[1:10]
privee = serialization.load_pem_private_key(open(privee_pem, "rb").read(), password=None)
REPONSES = {"etat": (200, b'{"etat":"pret","suite":1}'), "etat-nombre": (200, b'{"etat":3}'),
            "pas-json": (200, b"pas du JSON"), "429": (429, b'{"etat":"non"}'), "500": (500, b'{"etat":"non"}')}


def scenario():
    return open(os.path.join(dossier, "scenario")).read().strip()


def ouvertures(chemin, autorisation, corps):
    """Opens every sealed password of a request body with its parts."""
    try:
        valeur = json.loads(corps)
        utilisateur = base64.b64decode(autorisation.split(" ", 1)[1]).decode().split(":", 1)[0]
    except (ValueError, IndexError, AttributeError):
        return {}
    r = {}
    for role in ("source", "destination"):
        objet = valeur.get(role, {}).get("motDePasseChiffre")
        if objet is None:
            continue
        r[role] = ouvrir(privee, domaine.encode(), etiquette.encode(), {
            "objet": objet, "phase": chemin.rsplit("/", 1)[-1], "role": role, "utilisateur": utilisateur,
            "source": valeur["source"]["adresse"], "destination": valeur["destination"]["adresse"], "t": objet["t"]})
    return r


class Service(Gestionnaire):
    def do_POST(self):
        corps = self.rfile.read(int(self.headers.get("Content-Length") or 0)).decode()
        autorisation = self.headers.get("authorization")
        with open(os.path.join(dossier, "journal"), "a") as f:
            f.write(json.dumps({"chemin": self.path, "autorisation": autorisation,
                                "type": self.headers.get("content-type"), "accept": self.headers.get("accept"),
                                "corps": corps, "ouvertures": ouvertures(self.path, autorisation, corps)}) + "\n")
        quoi = scenario()
        if quoi in REPONSES:
            return self.repondre(*REPONSES[quoi])
        if quoi == "302":
            return self.repondre(302, b"", [("Location", "https://compte.velto.test/cible")])
        if quoi.startswith("taille-"):
            debut = b'{"etat":"pret","bourrage":"'
            return self.repondre(200, debut + b"x" * (int(quoi[7:]) - len(debut) - 2) + b'"}')
        if quoi == "muet":
            self.rfile.read()  # until the client closes
            return
        if quoi == "goutte":
            self.send_response(200)
            self.send_header("Content-Length", "100")
            self.end_headers()
            try:
                for _ in range(100):
                    self.wfile.write(b" ")
                    self.wfile.flush()
                    time.sleep(0.2)
            except OSError:
                pass  # the client gave up
            return
        return self.repondre(404)


autre = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
autre.load_cert_chain(autre_cert, autre_cle)


def choisir(objet, nom, ctx):
    if scenario() == "certificat-autre":
        objet.context = autre


servir(Service, cert, cle, pret, choisir)
