#!/usr/bin/python3
"""The cloud test double: a Nextcloud-like WebDAV server over TLS, in memory.

Serves, for users under HTTP Basic:
  /remote.php/dav/files/{user}/...      PROPFIND (Depth 0, 1, infinity), GET, HEAD,
                                        PUT (If-Match, If-None-Match, X-OC-Mtime), MKCOL,
                                        MOVE (Destination, Overwrite), DELETE (If-Match);
                                        a folder's ETag changes whenever anything below it does;
                                        GET of a folder with "Accept: application/zip" gives a zip
  /remote.php/dav/trashbin/{user}/trash what DELETE removed, with trashbin-original-location;
                                        PROPFIND, DELETE of an item or of the whole trash
  /remote.php/dav/uploads/{user}/...    chunked uploads: MKCOL a folder, PUT chunks, PROPFIND
                                        the chunks, MOVE of {folder}/.file onto a file
                                        (OC-Total-Length checked), DELETE
  /ocs/v2.php/cloud/user?format=json    the signed-in user
  /status.php                           the server's version and state, without login
  /ocs/v{1,2}.php/cloud/capabilities    chunked uploads ("dav": {"chunking": "1.0"}), no checksums
  /ocs/v1.php/cloud/user                the signed-in user, as the sync client asks it
  /apps/onlyoffice/{id}                 the editor page, without login: links to allowed and
                                        refused targets, target=_blank, window.open, a script
                                        navigation (naviguer()), an iframe of an outside host;
                                        ?action=NAME has the page do one of them by itself
                                        /apps/onlyoffice/redirection answers 302 to an outside host
and, outside remote.php, a control surface under /_controle/ (JSON in, JSON out, no login):
  POST reinitialiser                      empty every tree, trash, fault, quota, log and the peak
  POST utilisateurs {user: password}      add or replace users (alice/secret-alice, bob/secret-bob at start)
  POST fichier {utilisateur, chemin, contenu | contenu_b64, etag?, forme?, mtime?}
                                          seed a file (parents made)
  POST dossier {utilisateur, chemin}      seed a folder (parents made)
  GET  fichier?utilisateur=&chemin=       {contenu_b64, etag, forme, mtime, taille}, 404 if absent
  GET  arbre?utilisateur=                 {path: {type, etag, taille, mtime}}
  POST supprimer {utilisateur, chemin}    remove without trash
  POST forme {utilisateur, chemin, forme, etag?}
                                          how the file's ETag is sent on GET, HEAD and PUT:
                                          "fort" ETag "x" and OC-ETag "x" (the default), "faible" W/"x",
                                          "gzip" "x-gzip", "gzip_nu" x-gzip, "oc" OC-ETag alone, "aucune"
                                          "oc_illisible" OC-ETag with a byte outside visible ASCII, and ETag "x"
  POST corbeille {utilisateur, nom, origine, href?, contenu?}
                                          seed a trash item; href replaces the one listed
  GET  corbeille?utilisateur=             the trash items
  POST quota {utilisateur, octets}        a PUT or MOVE that would pass it answers 507
  POST panne {methode, chemin, statut | coupure ("avant" | "debut" | "corps") | delai | pause_corps
              | sans_longueur | entetes, fois?}
                                          the next `fois` requests (all of them when absent) whose
                                          method matches ("*" any) and whose raw path matches
                                          (fnmatch pattern) answer `statut`, are cut before the
                                          answer, in the middle of its headers (unhandled, like
                                          "avant", but a client cannot send it again) or in the
                                          middle of the body, wait `delai`
                                          seconds first (less when `jusqua` {utilisateur?, chemin}
                                          names a file that comes to exist meanwhile, or once
                                          `en_vol` requests are in flight), stop
                                          `pause_corps` seconds in the middle
                                          of the body, answer without Content-Length (chunked),
                                          or answer with the headers of `entetes` in place of
                                          the same-named ones
  POST pannes/vider
  POST couper {methode, chemin, apres, fois?}
                                          answers of matching requests stop after `apres` body bytes
                                          under their full Content-Length
  POST crochet {methode, chemin, fichier: {utilisateur?, chemin, contenu | contenu_b64}}
                                          when the next matching request arrives, the file is
                                          written (a new ETag) before it is answered
  POST creux {utilisateur, chemin, taille, mtime?}
                                          seed a sparse file: `taille` zero bytes never held
  POST oc_etag {actif}                    false: answers carry no OC-ETag header
  POST noms_sans_casse {actif}            true: a login name matches a user whatever its case
                                          (the user's own name is the session's, as Nextcloud does)
  GET  journal/methodes                   {method: count} of the log
  GET  journal                            every request: methode, chemin, entetes, statut, taille
  POST journal/vider
  GET  pointe                             {en_cours, pointe, retenues}: requests in flight, their
                                          peak, and those waiting out a `delai` now; a request is
                                          in flight from its request line until the last byte of
                                          its answer is sent, or until its client goes away while
                                          it waits (delai, pause_corps)
  POST pointe/vider                       the peak starts again from the requests in flight
  GET  envois?utilisateur=                chunked-upload folders and their chunks
  GET  connexions                         {connexions}: connections that carried a request outside
                                          /_controle/ since the last POST connexions/vider
  POST connexions/vider
Usage: faux_nuage.py CERT KEY READY_FILE [PORT]  (on 127.0.0.1, 443 by default)"""
import base64
import email.utils
import fnmatch
import http.server
import io
import itertools
import json
import re
import select
import socket
import ssl
import sys
import threading
import time
import traceback
import urllib.parse
import xml.etree.ElementTree as ET
import zipfile
from xml.sax.saxutils import escape

cert, cle, pret = sys.argv[1:4]
port = int(sys.argv[4]) if len(sys.argv) > 4 else 443

DAV = "/remote.php/dav"
VERSION = "25.0.3"
EDITEUR = "/apps/onlyoffice/"
DEHORS = "https://dehors.test:8443"
FORMES = {"fort", "faible", "gzip", "gzip_nu", "oc", "aucune"}
FORMES.add("oc_illisible")
verrou = threading.Lock()
compteur = itertools.count(1)
connexions_servies = [0]


def nouvel_etag():
    return f"{next(compteur):08x}{int(time.time() * 1000) & 0xFFFFFF:06x}"


class Creux:
    """`taille` zero bytes that are never held in memory."""

    def __init__(self, taille):
        self.taille = taille

    def __len__(self):
        return self.taille

    def morceaux(self, fin):
        reste = min(fin, self.taille)
        while reste > 0:
            n = min(reste, 1 << 20)
            yield bytes(n)
            reste -= n


class Noeud:
    def __init__(self, dossier, contenu=b"", mtime=None):
        self.dossier = dossier
        self.contenu = contenu
        self.etag = nouvel_etag()
        self.ident = next(compteur)
        self.forme = "fort"
        self.mtime = int(time.time()) if mtime is None else mtime
        self.enfants = {} if dossier else None


class Etat:
    def __init__(self):
        self.utilisateurs = {"alice": "secret-alice", "bob": "secret-bob"}
        self.reinitialiser()

    def reinitialiser(self):
        self.arbres = {}
        self.envois = {}
        self.corbeilles = {}
        self.quotas = {}
        self.pannes = []
        self.coupes = []
        self.crochets = []
        self.oc_etag = True
        self.noms_sans_casse = False
        self.journal = []
        self.en_cours = 0
        self.pointe = 0
        self.retenues = 0
        self.vagues = 0

    def racine(self, user):
        return self.arbres.setdefault(user, Noeud(True))

    def trouver(self, user, segments):
        n = self.racine(user)
        for s in segments:
            if not n.dossier or s not in n.enfants:
                return None
            n = n.enfants[s]
        return n

    def toucher(self, user, segments):
        """A change at `segments`: every folder above it takes a new ETag."""
        n = self.racine(user)
        n.etag = nouvel_etag()
        for s in segments[:-1]:
            n = n.enfants.get(s) if n.dossier else None
            if n is None:
                return
            n.etag = nouvel_etag()
            n.mtime = int(time.time())

    def occupe(self, user):
        return taille_de(self.racine(user))

    def poser(self, user, segments, noeud, creer_parents=False):
        parent = self.racine(user)
        for s in segments[:-1]:
            if s not in parent.enfants:
                if not creer_parents:
                    return False
                parent.enfants[s] = Noeud(True)
            parent = parent.enfants[s]
            if not parent.dossier:
                return False
        parent.enfants[segments[-1]] = noeud
        self.toucher(user, segments)
        return True

    def retirer(self, user, segments):
        parent = self.trouver(user, segments[:-1])
        n = parent.enfants.pop(segments[-1])
        self.toucher(user, segments)
        return n


etat = Etat()


def segments_de(chemin):
    return [s for s in chemin.strip("/").split("/") if s]


def href_de(prefixe, segments, dossier):
    h = prefixe + "/" + "/".join(urllib.parse.quote(s, safe="") for s in segments)
    if dossier and not h.endswith("/"):
        h += "/"
    return h


def etag_entetes(n):
    return [(k, v) for k, v in etag_entetes_de_forme(n) if etat.oc_etag or k != "OC-ETag"]


def etag_entetes_de_forme(n):
    f = n.forme
    return {
        "fort": [("ETag", f'"{n.etag}"'), ("OC-ETag", f'"{n.etag}"')],
        "faible": [("ETag", f'W/"{n.etag}"')],
        "gzip": [("ETag", f'"{n.etag}-gzip"')],
        "gzip_nu": [("ETag", f"{n.etag}-gzip")],
        "oc": [("OC-ETag", f'"{n.etag}"')],
        "oc_illisible": [("OC-ETag", f'"{n.etag}\xe9"'), ("ETag", f'"{n.etag}"')],
        "aucune": [],
    }[f]


def etag_correspond(condition, n):
    for v in condition.split(","):
        v = v.strip()
        if v == "*":
            return True
        if v.startswith("W/"):
            v = v[2:]
        v = v.strip('"')
        for suffixe in ("-gzip", "-br", "-deflate"):
            if v.endswith(suffixe):
                v = v[: -len(suffixe)]
        if v == n.etag:
            return True
    return False


def proprietes(n, demandees):
    connues = {
        "getlastmodified": escape(email.utils.formatdate(n.mtime, usegmt=True)),
        "getetag": escape(f'"{n.etag}"'),
        "resourcetype": "<d:collection/>" if n.dossier else "",
    }
    if not n.dossier:
        connues["getcontentlength"] = str(len(n.contenu))
        connues["getcontenttype"] = "application/octet-stream"
    if demandees is not None:
        # The owncloud properties a sync client asks, served only when asked.
        connues.update({"id": identifiant(n), "fileid": str(n.ident),
                        "permissions": "RGDNVCK" if n.dossier else "RGDNVW", "share-types": ""})
        if "size" in demandees:
            connues["size"] = str(taille_de(n))
    return connues, demandees


def identifiant(n):
    return f"{n.ident:08d}ocfaux"


def taille_de(n):
    return sum(taille_de(e) for e in n.enfants.values()) if n.dossier else len(n.contenu)


PROPRIETES_OC = {"size", "id", "fileid", "permissions", "share-types", "checksums", "downloadURL", "dDC",
                 "data-fingerprint"}


def espace_de(nom, extra_ns):
    return (extra_ns or {}).get(nom, "oc" if nom in PROPRIETES_OC else "d")


def reponse_xml(href, valeurs, demandees, extra_ns=None):
    trouvees, manquantes = [], []
    noms = demandees if demandees is not None else list(valeurs)
    for nom in noms:
        (trouvees if nom in valeurs else manquantes).append(nom)
    x = f"<d:response><d:href>{escape(href)}</d:href>"
    if trouvees:
        x += "<d:propstat><d:prop>"
        for nom in trouvees:
            p = espace_de(nom, extra_ns)
            x += f"<{p}:{nom}>{valeurs[nom]}</{p}:{nom}>" if valeurs[nom] else f"<{p}:{nom}/>"
        x += "</d:prop><d:status>HTTP/1.1 200 OK</d:status></d:propstat>"
    if manquantes:
        x += "<d:propstat><d:prop>" + "".join(f"<{espace_de(m, extra_ns)}:{m}/>" for m in manquantes)
        x += "</d:prop><d:status>HTTP/1.1 404 Not Found</d:status></d:propstat>"
    return x + "</d:response>"


def multistatus(reponses):
    return ('<?xml version="1.0"?>\n<d:multistatus xmlns:d="DAV:" xmlns:s="http://sabredav.org/ns" '
            'xmlns:oc="http://owncloud.org/ns" xmlns:nc="http://nextcloud.org/ns">'
            + "".join(reponses) + "</d:multistatus>").encode()


def props_demandees(corps):
    """The local names asked for, or None for every property (no body, allprop)."""
    if not corps.strip():
        return None
    try:
        racine = ET.fromstring(corps)
    except ET.ParseError:
        raise ValueError("corps PROPFIND illisible")
    for e in racine.iter():
        if e.tag.endswith("}prop") or e.tag == "prop":
            return [c.tag.rsplit("}", 1)[-1] for c in e]
    return None


class Coupure(Exception):
    pass


class Gestionnaire(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    # Headers and body leave as separate writes: without this, each answer
    # waits for the client's delayed ACK (40 ms on Linux) before its body.
    disable_nagle_algorithm = True

    def setup(self):
        self.request.do_handshake()
        super().setup()

    def parse_request(self):
        # One handler per connection: its first request outside the control
        # surface counts the connection.
        if not super().parse_request():
            return False
        if not getattr(self, "connexion_comptee", False) and not self.path.startswith("/_controle/"):
            self.connexion_comptee = True
            with verrou:
                connexions_servies[0] += 1
        return True

    def log_message(self, *args):
        pass

    # --- plumbing ---------------------------------------------------------------------------
    def lire_corps(self):
        if self.headers.get("Transfer-Encoding", "").lower() == "chunked":
            morceaux = []
            while True:
                taille = int(self.rfile.readline().split(b";")[0].strip() or b"0", 16)
                if taille == 0:
                    while self.rfile.readline() not in (b"\r\n", b"\n", b""):
                        pass
                    return b"".join(morceaux)
                morceaux.append(self.rfile.read(taille))
                self.rfile.readline()
        n = int(self.headers.get("Content-Length") or 0)
        return self.rfile.read(n) if n else b""

    def repondre(self, statut, corps=b"", entetes=(), sans_corps=False):
        # Only noted here: the handlers answer while they hold the lock on the
        # trees, and the answer is written once it is released (envoyer), so
        # that a slow or paused answer holds up no other connection.
        self.statut = statut
        self.a_envoyer = (statut, corps, entetes, sans_corps)

    def fin_en_vol(self):
        # Called before the last byte of an answer leaves: once the client has
        # it, the request is no longer in flight on either side.
        if self.en_vol:
            self.en_vol = False
            with verrou:
                etat.en_cours -= 1

    def attendre(self, secondes, jusqua=None, en_vol=None):
        """Waits; False as soon as the client went away meanwhile. An HTTP/1.1
        client sends nothing while it waits for its answer, so anything to read
        (its TLS close, its FIN) means it gave up: its request is no longer in
        flight. The wait ends early once the file `jusqua` ({utilisateur?,
        chemin}) exists, or once `en_vol` requests are in flight."""
        fin = time.monotonic() + secondes
        with verrou:
            vague = etat.vagues
        while (reste := fin - time.monotonic()) > 0:
            if jusqua is not None or en_vol is not None:
                with verrou:
                    n = None if jusqua is None else etat.trouver(jusqua.get("utilisateur", "alice"),
                                                                  segments_de(jusqua["chemin"]))
                    # The first to see enough in flight lets the whole wave go.
                    if en_vol is not None and etat.en_cours >= int(en_vol):
                        etat.vagues += 1
                    assez = en_vol is not None and etat.vagues != vague
                if assez or (n is not None and not n.dossier):
                    return True
                reste = min(reste, 0.02)
            if select.select([self.connection], [], [], reste)[0]:
                self.fin_en_vol()
                return False
        return True

    def envoyer(self):
        if self.a_envoyer is None:
            return
        statut, corps, entetes, sans_corps = self.a_envoyer
        self.a_envoyer = None
        panne = self.panne or {}
        remplaces = {k.lower(): (k, v) for k, v in (panne.get("entetes") or {}).items()}
        self.send_response(statut)
        for n, v in entetes:
            if n.lower() not in remplaces:
                self.send_header(n, v)
        for n, v in remplaces.values():
            self.send_header(n, v)
        if panne.get("sans_longueur") and not sans_corps:
            self.send_header("Transfer-Encoding", "chunked")
            self.end_headers()
            if corps:
                self.wfile.write(b"%x\r\n%s\r\n" % (len(corps), corps))
            self.fin_en_vol()
            self.wfile.write(b"0\r\n\r\n")
            return
        self.send_header("Content-Length", str(len(corps)))
        if sans_corps or not len(corps):
            self.fin_en_vol()
        self.end_headers()
        if sans_corps:
            return
        coupe = getattr(self, "coupe", None)
        if isinstance(corps, Creux) or coupe is not None:
            fin = len(corps) if coupe is None else min(int(coupe["apres"]), len(corps))
            morceaux = iter(corps.morceaux(fin) if isinstance(corps, Creux) else [corps[:fin]])
            morceau = next(morceaux, None)
            while morceau is not None:
                suivant = next(morceaux, None)
                if suivant is None and coupe is None:
                    self.fin_en_vol()
                self.wfile.write(morceau)
                morceau = suivant
            if coupe is not None:
                self.wfile.flush()
                raise Coupure()
            return
        moitie = len(corps) // 2
        if panne.get("coupure") == "corps":
            self.wfile.write(corps[:moitie])
            self.wfile.flush()
            raise Coupure()
        if panne.get("pause_corps"):
            self.wfile.write(corps[:moitie])
            self.wfile.flush()
            if not self.attendre(float(panne["pause_corps"])):
                raise Coupure()
            corps = corps[moitie:]
        self.fin_en_vol()
        self.wfile.write(corps)

    def repondre_json(self, valeur, statut=200):
        self.repondre(statut, json.dumps(valeur, ensure_ascii=False).encode(),
                      [("Content-Type", "application/json; charset=utf-8")])

    def erreur(self, statut, message=""):
        corps = ('<?xml version="1.0" encoding="utf-8"?>\n<d:error xmlns:d="DAV:" xmlns:s="http://sabredav.org/ns">'
                 f"<s:message>{escape(message)}</s:message></d:error>").encode()
        self.repondre(statut, corps, [("Content-Type", "application/xml; charset=utf-8")])

    def choisir_panne(self):
        return self.choisir_regle(etat.pannes)

    def choisir_regle(self, regles):
        with verrou:
            for r in regles:
                if r["methode"] not in ("*", self.command) or not fnmatch.fnmatchcase(self.chemin_brut, r["chemin"]):
                    continue
                if r.get("fois") is not None:
                    if r["fois"] <= 0:
                        continue
                    r["fois"] -= 1
                return dict(r)
        return None

    def traiter(self):
        self.chemin_brut = urllib.parse.urlsplit(self.path).path
        self.statut = None
        self.panne = None
        self.a_envoyer = None
        controle = self.chemin_brut.startswith("/_controle/")
        self.en_vol = not controle
        if self.en_vol:
            # In flight from its request line: an upload counts while its body arrives.
            with verrou:
                etat.en_cours += 1
                etat.pointe = max(etat.pointe, etat.en_cours)
        try:
            corps = self.lire_corps()
        except Exception:  # the client went away mid-body: nothing to answer or log
            self.fin_en_vol()
            raise
        try:
            if controle:
                self.controle(corps)
                return self.envoyer()
            self.panne = self.choisir_panne()
            self.coupe = self.choisir_regle(etat.coupes)
            crochet = self.choisir_regle(etat.crochets)
            if crochet is not None:
                with verrou:
                    f = crochet["fichier"]
                    contenu = base64.b64decode(f["contenu_b64"]) if "contenu_b64" in f else f.get("contenu", "").encode()
                    etat.poser(f.get("utilisateur", "alice"), segments_de(f["chemin"]),
                               Noeud(False, contenu), creer_parents=True)
            if self.panne and self.panne.get("delai"):
                debut = time.monotonic()
                with verrou:
                    etat.retenues += 1
                try:
                    if not self.attendre(float(self.panne["delai"]), self.panne.get("jusqua"), self.panne.get("en_vol")):
                        # Served all the same, as a server that does not notice.
                        time.sleep(max(0.0, float(self.panne["delai"]) - (time.monotonic() - debut)))
                finally:
                    with verrou:
                        etat.retenues = max(0, etat.retenues - 1)
            if self.panne and self.panne.get("coupure") == "avant":
                raise Coupure()
            if self.panne and self.panne.get("coupure") == "debut":
                # Once an answer has begun, no client may take the request as unsent.
                self.wfile.write(b"HTTP/1.1 200 OK\r\nContent-Length: 1\r\n")
                self.wfile.flush()
                raise Coupure()
            if self.panne and self.panne.get("statut"):
                self.erreur(int(self.panne["statut"]), "panne injectée")
            else:
                self.servir(corps)
            self.envoyer()
        except Coupure:
            self.fin_en_vol()
            self.close_connection = True
            try:
                self.connection.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass
        except Exception:  # a fault of the double itself: said on stderr, answered 500
            traceback.print_exc()
            if self.statut is None:
                self.repondre(500, b"faute du double")
                try:
                    self.envoyer()
                except Exception:
                    pass
        finally:
            self.fin_en_vol()
            if not controle:
                with verrou:
                    etat.journal.append({
                        "methode": self.command, "chemin": self.chemin_brut,
                        "requete": self.path,
                        "entetes": {k.lower(): v for k, v in self.headers.items()},
                        "statut": self.statut, "taille": len(corps),
                        "cookies": self.cookies(),
                    })

    do_GET = do_HEAD = do_PUT = do_POST = do_DELETE = do_MKCOL = do_MOVE = do_COPY = do_PROPFIND = \
        do_PROPPATCH = do_OPTIONS = do_LOCK = do_UNLOCK = traiter

    def utilisateur(self):
        a = self.headers.get("Authorization", "")
        if a.startswith("Basic "):
            try:
                u, _, p = base64.b64decode(a[6:], validate=True).decode().partition(":")
            except (ValueError, UnicodeDecodeError):
                return None
            with verrou:
                if etat.utilisateurs.get(u) == p:
                    return u
                if etat.noms_sans_casse:
                    for nom, mdp in etat.utilisateurs.items():
                        if nom.lower() == u.lower() and mdp == p:
                            return nom
        return None

    # --- the served part -------------------------------------------------------------------
    def servir(self, corps):
        if self.chemin_brut.startswith(EDITEUR):
            return self.editeur()
        if self.chemin_brut == "/status.php":
            return self.statut_serveur()
        user = self.utilisateur()
        if user is None:
            return self.repondre(401, b"", [("WWW-Authenticate", 'Basic realm="Nextcloud", charset="UTF-8"')])
        brut = self.chemin_brut.split("/")
        segs = [urllib.parse.unquote(s) for s in brut]
        if any(s in (".", "..") for s in segs):
            return self.erreur(400, "chemin refusé")
        if self.chemin_brut in ("/ocs/v2.php/cloud/user", "/ocs/v1.php/cloud/user"):
            return self.ocs(user)
        if self.chemin_brut in ("/ocs/v2.php/cloud/capabilities", "/ocs/v1.php/cloud/capabilities"):
            return self.capacites()
        if self.chemin_brut.startswith(DAV + "/"):
            # ['', 'remote.php', 'dav', KIND, USER, ...]
            if len(segs) < 5 or not segs[4]:
                return self.erreur(404, "introuvable")
            espace, proprietaire, reste = segs[3], segs[4], [s for s in segs[5:] if s]
            if proprietaire != user:
                return self.erreur(403, "pas votre espace")
            with verrou:
                if espace == "files":
                    return self.fichiers(user, reste, corps)
                if espace == "trashbin" and reste[:1] == ["trash"]:
                    return self.corbeille(user, reste[1:], corps)
                if espace == "uploads":
                    return self.envois(user, reste, corps)
        return self.erreur(404, "introuvable")

    def statut_serveur(self):
        if self.command != "GET":
            return self.erreur(405, "méthode refusée")
        self.repondre_json({"installed": True, "maintenance": False, "needsDbUpgrade": False,
                            "version": VERSION + ".0", "versionstring": VERSION, "edition": "",
                            "productname": "Nextcloud", "extendedSupport": False})

    def capacites(self):
        if self.command != "GET":
            return self.erreur(405, "méthode refusée")
        majeure, mineure, micro = (int(x) for x in VERSION.split("."))
        self.repondre_json({"ocs": {"meta": {"status": "ok", "statuscode": 200, "message": "OK"},
                                    "data": {"version": {"major": majeure, "minor": mineure, "micro": micro,
                                                         "string": VERSION, "edition": "", "extendedSupport": False},
                                             "capabilities": {"core": {"pollinterval": 60,
                                                                       "webdav-root": "remote.php/webdav"},
                                                              "dav": {"chunking": "1.0"},
                                                              "files": {"bigfilechunking": True, "undelete": True,
                                                                        "versioning": True}}}}})

    def ocs(self, user):
        if self.command != "GET":
            return self.erreur(405, "méthode refusée")
        self.repondre_json({"ocs": {"meta": {"status": "ok", "statuscode": 200, "message": "OK"},
                                    "data": {"id": user, "display-name": user.capitalize(),
                                             "email": f"{user}@nuage.test", "enabled": True}}})

    def fichiers(self, user, segs, corps):
        prefixe = f"{DAV}/files/{urllib.parse.quote(user, safe='')}"
        n = etat.trouver(user, segs)
        m = self.command
        if m == "PROPFIND":
            return self.propfind(prefixe, segs, n, corps)
        if m in ("GET", "HEAD"):
            if n is None:
                return self.erreur(404, "introuvable")
            if n.dossier:
                if "application/zip" not in self.headers.get("Accept", ""):
                    return self.erreur(501, "dossier")
                return self.repondre(200, zipper(n), [("Content-Type", "application/zip")], m == "HEAD")
            return self.repondre(200, n.contenu, [("Content-Type", "application/octet-stream"),
                                                  ("Last-Modified", email.utils.formatdate(n.mtime, usegmt=True))]
                                 + etag_entetes(n), m == "HEAD")
        if m == "PUT":
            return self.put(user, segs, n, corps)
        if m == "MKCOL":
            if n is not None:
                return self.erreur(405, "existe déjà")
            dossier = Noeud(True)
            if not segs or not etat.poser(user, segs, dossier):
                return self.erreur(409, "parent absent")
            return self.repondre(201, b"", [("OC-FileId", identifiant(dossier))])
        if m == "DELETE":
            if n is None or not segs:
                return self.erreur(404 if n is None else 403, "introuvable")
            cond = self.headers.get("If-Match")
            if cond is not None and not etag_correspond(cond, n):
                return self.erreur(412, "If-Match")
            etat.retirer(user, segs)
            etat.corbeilles.setdefault(user, []).append(
                {"nom": f"{segs[-1]}.d{int(time.time())}{next(compteur)}", "origine": "/".join(segs),
                 "href": None, "noeud": n, "moment": int(time.time())})
            return self.repondre(204)
        if m == "MOVE":
            if n is None or not segs:
                return self.erreur(404, "introuvable")
            return self.deplacer(user, n, lambda: etat.retirer(user, segs), source=segs)
        return self.erreur(405, "méthode refusée")

    def propfind(self, prefixe, segs, n, corps, enfants_de=None):
        if n is None:
            return self.erreur(404, "introuvable")
        try:
            demandees = props_demandees(corps)
        except ValueError as e:
            return self.erreur(400, str(e))
        profondeur = self.headers.get("Depth", "infinity")
        reponses = []

        def ajouter(noeud, chemin, reste):
            valeurs, _ = proprietes(noeud, demandees)
            reponses.append(reponse_xml(href_de(prefixe, chemin, noeud.dossier), valeurs, demandees))
            if noeud.dossier and reste != 0:
                for nom in sorted(noeud.enfants):
                    ajouter(noeud.enfants[nom], chemin + [nom], reste - 1)

        ajouter(n, segs, {"0": 0, "1": 1}.get(profondeur, -1))
        self.repondre(207, multistatus(reponses), [("Content-Type", "application/xml; charset=utf-8")])

    def quota_depasse(self, user, ajout, remplace=0):
        q = etat.quotas.get(user)
        return q is not None and etat.occupe(user) - remplace + ajout > q

    def put(self, user, segs, n, corps):
        if not segs or (n is not None and n.dossier):
            return self.erreur(405 if n is not None else 403, "dossier")
        if self.headers.get("If-None-Match", "").strip() == "*" and n is not None:
            return self.erreur(412, "If-None-Match")
        cond = self.headers.get("If-Match")
        if cond is not None and (n is None or not etag_correspond(cond, n)):
            return self.erreur(412, "If-Match")
        parent = etat.trouver(user, segs[:-1])
        if parent is None or not parent.dossier:
            return self.erreur(409, "parent absent")
        if self.quota_depasse(user, len(corps), len(n.contenu) if n else 0):
            return self.erreur(507, "quota")
        nouveau = Noeud(False, corps, self.mtime_demande())
        if n is not None:
            nouveau.forme = n.forme
        etat.poser(user, segs, nouveau)
        entetes = etag_entetes(nouveau) + [("OC-FileId", f"{next(compteur):08d}ocfaux")]
        if self.headers.get("X-OC-Mtime"):
            entetes.append(("X-OC-MTime", "accepted"))
        self.repondre(204 if n is not None else 201, b"", entetes)

    def mtime_demande(self):
        v = self.headers.get("X-OC-Mtime")
        try:
            return int(float(v)) if v else None
        except ValueError:
            return None

    def destination(self, user):
        d = self.headers.get("Destination")
        if not d:
            return None
        chemin = urllib.parse.urlsplit(d).path
        prefixe = f"{DAV}/files/{urllib.parse.quote(user, safe='')}"
        if not (chemin == prefixe or chemin.startswith(prefixe + "/")):
            return None
        segs = [urllib.parse.unquote(s) for s in chemin[len(prefixe):].split("/") if s]
        return None if any(s in (".", "..") for s in segs) else segs

    def deplacer(self, user, noeud, retirer_source, total=None, source=None):
        dest = self.destination(user)
        if not dest:
            return self.erreur(400 if dest is None else 403, "Destination")
        if source is not None and dest[:len(source)] == source:
            return self.erreur(409 if dest != source else 403, "sous lui-même")
        cible = etat.trouver(user, dest)
        if cible is not None and self.headers.get("Overwrite", "T").upper() == "F":
            return self.erreur(412, "Overwrite")
        parent = etat.trouver(user, dest[:-1])
        if parent is None or not parent.dossier:
            return self.erreur(409, "parent absent")
        if total is not None and not noeud.dossier and self.quota_depasse(
                user, len(noeud.contenu), len(cible.contenu) if cible and not cible.dossier else 0):
            return self.erreur(507, "quota")
        retirer_source()
        mtime = self.mtime_demande()
        if mtime is not None:
            noeud.mtime = mtime
        if cible is not None:
            noeud.forme = cible.forme
        noeud.etag = nouvel_etag()
        etat.poser(user, dest, noeud)
        entetes = ([] if noeud.dossier else etag_entetes(noeud)) + [("OC-FileId", identifiant(noeud))]
        self.repondre(204 if cible is not None else 201, b"", entetes)

    def corbeille(self, user, reste, corps):
        prefixe = f"{DAV}/trashbin/{urllib.parse.quote(user, safe='')}/trash"
        items = etat.corbeilles.setdefault(user, [])
        if self.command == "PROPFIND":
            if reste:
                return self.erreur(404, "introuvable")
            try:
                demandees = props_demandees(corps)
            except ValueError as e:
                return self.erreur(400, str(e))
            ns = {"trashbin-original-location": "nc", "trashbin-filename": "nc", "trashbin-deletion-time": "nc"}
            reponses = [reponse_xml(prefixe + "/", {"resourcetype": "<d:collection/>"}, demandees, ns)]
            if self.headers.get("Depth", "infinity") != "0":
                for it in items:
                    valeurs, _ = proprietes(it["noeud"], demandees)
                    valeurs.update({"trashbin-original-location": escape(it["origine"]),
                                    "trashbin-filename": escape(it["origine"].rsplit("/", 1)[-1]),
                                    "trashbin-deletion-time": str(it["moment"])})
                    href = it["href"] or href_de(prefixe, [it["nom"]], it["noeud"].dossier)
                    reponses.append(reponse_xml(href, valeurs, demandees, ns))
            return self.repondre(207, multistatus(reponses), [("Content-Type", "application/xml; charset=utf-8")])
        if self.command == "DELETE":
            if not reste:
                items.clear()
                return self.repondre(204)
            for i, it in enumerate(items):
                if it["nom"] == reste[0] and len(reste) == 1:
                    del items[i]
                    return self.repondre(204)
            return self.erreur(404, "introuvable")
        return self.erreur(405, "méthode refusée")

    def envois(self, user, reste, corps):
        dossiers = etat.envois.setdefault(user, {})
        prefixe = f"{DAV}/uploads/{urllib.parse.quote(user, safe='')}"
        m = self.command
        if not reste:
            return self.erreur(405, "méthode refusée")
        nom = reste[0]
        if len(reste) == 1:
            if m == "MKCOL":
                if nom in dossiers:
                    return self.erreur(405, "existe déjà")
                dossiers[nom] = {}
                return self.repondre(201)
            if m == "DELETE":
                if dossiers.pop(nom, None) is None:
                    return self.erreur(404, "introuvable")
                return self.repondre(204)
            if m == "PROPFIND":
                if nom not in dossiers:
                    return self.erreur(404, "introuvable")
                try:
                    demandees = props_demandees(corps)
                except ValueError as e:
                    return self.erreur(400, str(e))
                reponses = [reponse_xml(href_de(prefixe, [nom], True), proprietes(Noeud(True), demandees)[0],
                                        demandees)]
                if self.headers.get("Depth", "infinity") != "0":
                    for morceau in sorted(dossiers[nom]):
                        valeurs, _ = proprietes(dossiers[nom][morceau], demandees)
                        reponses.append(reponse_xml(href_de(prefixe, [nom, morceau], False), valeurs, demandees))
                return self.repondre(207, multistatus(reponses), [("Content-Type", "application/xml; charset=utf-8")])
            return self.erreur(405, "méthode refusée")
        if nom not in dossiers:
            return self.erreur(404, "dossier d’envoi absent")
        morceau = reste[1]
        if m == "PUT" and len(reste) == 2 and morceau != ".file":
            dossiers[nom][morceau] = Noeud(False, corps)
            return self.repondre(201)
        if m == "MOVE" and reste[1:] == [".file"]:
            refus = self.condition_d_assemblage(user)
            if refus:
                return self.erreur(412, refus)
            morceaux = dossiers[nom]
            contenu = b"".join(morceaux[k].contenu for k in sorted(morceaux, key=cle_morceau))
            total = self.headers.get("OC-Total-Length")
            if total is not None and total.strip() != str(len(contenu)):
                return self.erreur(400, f"OC-Total-Length {total} pour {len(contenu)} octets reçus")
            assemble = Noeud(False, contenu)
            return self.deplacer(user, assemble, lambda: dossiers.pop(nom), total=len(contenu))
        return self.erreur(405, "méthode refusée")

    def condition_d_assemblage(self, user):
        """As the DAV layer judges them: a plain If-Match on the request's own resource (the
        upload's ".file", which has no ETag), a tagged If on the resource it names."""
        if self.headers.get("If-Match") is not None:
            return "If-Match sur .file"
        si = self.headers.get("If")
        if si is None:
            return None
        m = re.fullmatch(r'\s*<([^>]*)>\s*\(\s*\[\s*(?:W/)?"([^"]*)"\s*\]\s*\)\s*', si)
        d = self.headers.get("Destination", "")
        if not m or urllib.parse.urlsplit(m[1]).path != urllib.parse.urlsplit(d).path:
            return "If sans la destination"
        dest = self.destination(user)
        cible = etat.trouver(user, dest) if dest else None
        if cible is None or cible.dossier or not etag_correspond(f'"{m[2]}"', cible):
            return "If : la destination a changé"
        return None

    # --- the editor page ---------------------------------------------------------------------
    def cookies(self):
        r = {}
        for morceau in self.headers.get("Cookie", "").split(";"):
            nom, egal, valeur = morceau.strip().partition("=")
            if egal:
                r[nom] = valeur
        return r

    def editeur(self):
        if self.command != "GET":
            return self.erreur(405, "méthode refusée")
        if self.chemin_brut == EDITEUR + "redirection":
            return self.repondre(302, b"", [("Location", DEHORS + "/redirige")])
        ident = escape(self.chemin_brut[len(EDITEUR):])
        liens = [("vide", "about:blank"), ("majuscules", "https://CLOUD.NUAGE.TEST/apps/onlyoffice/majuscules"),
                 ("voisin", "https://docs.nuage.test/apps/onlyoffice/voisin"),
                 ("http", "http://cloud.nuage.test/apps/onlyoffice/http"), ("mail", "mailto:alice@courriel.test"),
                 ("data", "data:text/html,donnees"), ("blob", "#"), ("fichier", "file:///etc/hostname"),
                 ("redirection", EDITEUR + "redirection")]
        page = (f'<!doctype html><html><head><meta charset="utf-8"><title>Éditeur {ident}</title></head>'
                '<body style="margin:0;font:16px sans-serif">'
                + "".join(f'<p><a id="{i}" href="{escape(h)}">{i}</a></p>' for i, h in liens)
                + f'<p><a id="nouvelle" target="_blank" href="{DEHORS}/nouvelle">nouvelle</a></p>'
                f'<p><button id="ouvrir" onclick="window.open(\'{DEHORS}/ouverte\')">ouvrir</button></p>'
                f'<iframe id="cadre" src="{DEHORS}/cadre" width="200" height="50"></iframe>'
                '<script>document.getElementById("blob").href = URL.createObjectURL('
                'new Blob(["x"], {type: "text/html"}));'
                f'function naviguer() {{ location.href = "{DEHORS}/script"; }}'
                # ?action=NAME: the page itself does it 1.5 s after loading, with no gesture.
                'const ACTIONS = {naviguer, ouvrir: () => window.open("' + DEHORS + '/script-ouverte"),'
                ' clic_http: () => document.getElementById("http").click(),'
                ' clic_nouvelle: () => document.getElementById("nouvelle").click(),'
                ' clic_data: () => document.getElementById("data").click(),'
                ' redirection: () => { location.href = "' + EDITEUR + 'redirection"; }};'
                'const action = new URLSearchParams(location.search).get("action");'
                'if (ACTIONS[action]) setTimeout(ACTIONS[action], 1500);</script></body></html>')
        self.repondre(200, page.encode(), [("Content-Type", "text/html; charset=utf-8")])

    # --- control surface -------------------------------------------------------------------
    def controle(self, corps):
        action = self.chemin_brut[len("/_controle/"):]
        q = {k: v[0] for k, v in urllib.parse.parse_qs(urllib.parse.urlsplit(self.path).query).items()}
        try:
            d = json.loads(corps) if corps.strip() else {}
        except ValueError:
            return self.repondre_json({"erreur": "JSON illisible"}, 400)
        with verrou:
            r = self.action_controle(action, q, d)
        if isinstance(r, tuple):
            return self.repondre_json(r[1], r[0])
        return self.repondre_json(r if r is not None else {"ok": True})

    def action_controle(self, action, q, d):
        u = d.get("utilisateur") or q.get("utilisateur") or "alice"
        segs = segments_de(d.get("chemin") or q.get("chemin") or "")
        if action == "reinitialiser":
            etat.reinitialiser()
        elif action == "utilisateurs":
            etat.utilisateurs.update(d)
        elif action == "noms_sans_casse":
            etat.noms_sans_casse = bool(d.get("actif"))
        elif action == "fichier" and self.command == "POST":
            contenu = base64.b64decode(d["contenu_b64"]) if "contenu_b64" in d else d.get("contenu", "").encode()
            n = Noeud(False, contenu, d.get("mtime"))
            if d.get("forme"):
                n.forme = d["forme"]
            etat.poser(u, segs, n, creer_parents=True)
            if d.get("etag"):
                n.etag = d["etag"]
            return {"etag": n.etag}
        elif action == "fichier":
            n = etat.trouver(u, segs)
            if n is None or n.dossier:
                return 404, {"erreur": "absent"}
            return {"contenu_b64": base64.b64encode(n.contenu).decode(), "etag": n.etag, "forme": n.forme,
                    "mtime": n.mtime, "taille": len(n.contenu)}
        elif action == "dossier":
            if etat.trouver(u, segs) is None:
                etat.poser(u, segs, Noeud(True), creer_parents=True)
            return {"etag": etat.trouver(u, segs).etag}
        elif action == "arbre":
            r = {}

            def parcourir(n, chemin):
                r["/".join(chemin)] = {"type": "dossier" if n.dossier else "fichier", "etag": n.etag,
                                       "taille": 0 if n.dossier else len(n.contenu), "mtime": n.mtime}
                if n.dossier:
                    for k, e in n.enfants.items():
                        parcourir(e, chemin + [k])
            parcourir(etat.racine(u), [])
            return r
        elif action == "supprimer":
            if etat.trouver(u, segs) is None or not segs:
                return 404, {"erreur": "absent"}
            etat.retirer(u, segs)
        elif action == "forme":
            n = etat.trouver(u, segs)
            if n is None or d.get("forme") not in FORMES:
                return 400, {"erreur": "fichier absent ou forme inconnue"}
            n.forme = d["forme"]
            if d.get("etag"):
                n.etag = d["etag"]
        elif action == "corbeille" and self.command == "POST":
            contenu = d.get("contenu", "").encode()
            etat.corbeilles.setdefault(u, []).append(
                {"nom": d["nom"], "origine": d["origine"], "href": d.get("href"), "noeud": Noeud(False, contenu),
                 "moment": int(time.time())})
        elif action == "corbeille":
            return [{"nom": i["nom"], "origine": i["origine"], "href": i["href"]} for i in etat.corbeilles.get(u, [])]
        elif action == "quota":
            etat.quotas[u] = d["octets"]
        elif action == "panne":
            if d.get("coupure") not in (None, "avant", "debut", "corps"):
                return 400, {"erreur": "coupure : avant, debut ou corps"}
            etat.pannes.append({"methode": d.get("methode", "*"), "chemin": d.get("chemin", "*"),
                                "statut": d.get("statut"), "coupure": d.get("coupure"), "delai": d.get("delai"),
                                "pause_corps": d.get("pause_corps"), "sans_longueur": d.get("sans_longueur"),
                                "entetes": d.get("entetes"), "fois": d.get("fois"),
                                "jusqua": d.get("jusqua"), "en_vol": d.get("en_vol")})
        elif action == "pannes/vider":
            etat.pannes.clear()
            etat.coupes.clear()
            etat.crochets.clear()
        elif action == "couper":
            etat.coupes.append({"methode": d.get("methode", "*"), "chemin": d.get("chemin", "*"),
                                "apres": int(d["apres"]), "fois": d.get("fois")})
        elif action == "crochet":
            etat.crochets.append({"methode": d.get("methode", "*"), "chemin": d.get("chemin", "*"),
                                  "fichier": d["fichier"], "fois": d.get("fois", 1)})
        elif action == "creux":
            etat.poser(u, segs, Noeud(False, Creux(int(d["taille"])), d.get("mtime")), creer_parents=True)
        elif action == "oc_etag":
            etat.oc_etag = bool(d.get("actif", True))
        elif action == "journal/methodes":
            r = {}
            for j in etat.journal:
                r[j["methode"]] = r.get(j["methode"], 0) + 1
            return r
        elif action == "journal":
            return list(etat.journal)
        elif action == "journal/vider":
            etat.journal.clear()
        elif action == "pointe":
            return {"en_cours": etat.en_cours, "pointe": etat.pointe, "retenues": etat.retenues}
        elif action == "pointe/vider":
            etat.pointe = etat.en_cours
        elif action == "envois":
            return {nom: {k: len(v.contenu) for k, v in m.items()} for nom, m in etat.envois.get(u, {}).items()}
        elif action == "connexions":
            return {"connexions": connexions_servies[0]}
        elif action == "connexions/vider":
            connexions_servies[0] = 0
        else:
            return 404, {"erreur": f"action inconnue « {action} »"}
        return None


def cle_morceau(nom):
    return (0, int(nom), nom) if nom.isdigit() else (1, 0, nom)


def zipper(dossier):
    tampon = io.BytesIO()
    with zipfile.ZipFile(tampon, "w") as z:
        def ajouter(n, chemin):
            for k, e in sorted(n.enfants.items()):
                if e.dossier:
                    ajouter(e, chemin + k + "/")
                else:
                    z.writestr(chemin + k, e.contenu)
        ajouter(dossier, "")
    return tampon.getvalue()


class Serveur(http.server.ThreadingHTTPServer):
    daemon_threads = True
    request_queue_size = 64

    def handle_error(self, requete, adresse):
        pass  # a client that went away mid-answer is part of the tests

    def get_request(self):
        # The TLS handshake happens in the connection's own thread (see
        # Gestionnaire.setup), so that one client's handshake never holds up
        # the accepting of the others.
        sock, adresse = self.socket.accept()
        return contexte.wrap_socket(sock, server_side=True, do_handshake_on_connect=False), adresse


serveur = Serveur(("127.0.0.1", port), Gestionnaire)
contexte = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
contexte.load_cert_chain(cert, cle)
open(pret, "w").close()
serveur.serve_forever()
