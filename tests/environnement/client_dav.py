"""A small WebDAV client for the test scripts: one HTTPS request per call, to a
host of the test CA, with HTTP Basic; and the reading of a multistatus."""
import base64
import http.client
import json
import ssl
import urllib.parse
import xml.etree.ElementTree as ET

CORPS_PROPFIND = (b'<?xml version="1.0"?><d:propfind xmlns:d="DAV:"><d:prop><d:getetag/><d:getcontentlength/>'
                  b"<d:getlastmodified/><d:resourcetype/></d:prop></d:propfind>")


class Reponse:
    def __init__(self, statut, entetes, corps):
        self.statut, self.entetes, self.corps = statut, entetes, corps

    def entete(self, nom):
        return self.entetes.get(nom.lower())


class Client:
    def __init__(self, hote, port, ca, utilisateur="alice", mot_de_passe="secret-alice"):
        self.hote, self.port = hote, port
        self.contexte = ssl.create_default_context(cafile=ca)
        self.authentifier(utilisateur, mot_de_passe)

    def authentifier(self, utilisateur, mot_de_passe):
        self.utilisateur = utilisateur
        self.auth = "Basic " + base64.b64encode(f"{utilisateur}:{mot_de_passe}".encode()).decode()

    def url(self, chemin):
        return f"https://{self.hote}:{self.port}{chemin}"

    def fichiers(self, chemin=""):
        """The encoded path of `chemin` (plain segments joined by "/") in the user's files."""
        segs = [urllib.parse.quote(s, safe="") for s in chemin.split("/") if s]
        return f"/remote.php/dav/files/{self.utilisateur}/" + "/".join(segs)

    def requete(self, methode, chemin, corps=b"", entetes=None, auth=True, delai=30):
        c = http.client.HTTPSConnection(self.hote, self.port, context=self.contexte, timeout=delai)
        try:
            h = {"Content-Length": str(len(corps))}
            if auth:
                h["Authorization"] = self.auth
            h.update(entetes or {})
            c.request(methode, chemin, body=corps, headers=h)
            r = c.getresponse()
            lu = r.read()
            return Reponse(r.status, {k.lower(): v for k, v in r.getheaders()}, lu)
        finally:
            c.close()

    def propfind(self, chemin, profondeur="1", corps=CORPS_PROPFIND):
        return self.requete("PROPFIND", chemin, corps,
                            {"Depth": profondeur, "Content-Type": "application/xml; charset=utf-8"})

    def controle(self, action, valeur=None, requete=None):
        chemin = "/_controle/" + action + ("?" + urllib.parse.urlencode(requete) if requete else "")
        corps = json.dumps(valeur).encode() if valeur is not None else b""
        r = self.requete("POST" if valeur is not None else "GET", chemin, corps, auth=False)
        return r.statut, (json.loads(r.corps) if r.corps else None)


def lire_multistatus(corps):
    """[(href, {local property name: text}, [status lines])] in document order."""
    r = []
    for rep in ET.fromstring(corps):
        href = rep.find("{DAV:}href").text
        props = {}
        statuts = []
        for ps in rep.findall("{DAV:}propstat"):
            statut = ps.find("{DAV:}status").text
            statuts.append(statut)
            if " 200 " not in statut:
                continue
            for p in ps.find("{DAV:}prop"):
                nom = p.tag.rsplit("}", 1)[-1]
                props[nom] = "collection" if nom == "resourcetype" and len(p) else (p.text or "")
        r.append((href, props, statuts))
    return r
