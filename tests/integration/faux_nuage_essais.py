"""What the cloud double promises the vault, offline-folder and cloud-file
tests, checked against the running double. Run by faux_nuage.sh."""
import concurrent.futures
import http.client
import json
import os
import sys
import time
import unittest
import urllib.parse
import io
import zipfile
import xml.etree.ElementTree as ET

sys.path.insert(0, os.environ["VELTO_ENVIRONNEMENT"])
from client_dav import Client, lire_multistatus  # noqa: E402

CA = os.environ["VELTO_CA"]
c = Client("cloud.nuage.test", 443, CA)


def pointe_quand(c, en_cours):
    """The double's count of requests in flight once it is `en_cours` (60 s at
    most): a request leaves the count just after its answer is out."""
    fin = time.monotonic() + 60
    while (p := c.controle("pointe")[1])["en_cours"] != en_cours and time.monotonic() < fin:
        time.sleep(0.05)
    return p


class Double(unittest.TestCase):
    def setUp(self):
        self.assertEqual(c.controle("reinitialiser", {})[0], 200)

    def etag_de(self, chemin):
        return c.controle("fichier", requete={"chemin": chemin})[1]["etag"]

    def test_identification(self):
        intrus = Client("cloud.nuage.test", 443, CA, "alice", "mauvais")
        r = intrus.requete("GET", c.fichiers("a.txt"))
        self.assertEqual(r.statut, 401)
        self.assertIn("Basic", r.entete("WWW-Authenticate"))
        self.assertEqual(c.requete("PROPFIND", c.fichiers(), auth=False).statut, 401)
        self.assertEqual(c.requete("PROPFIND", "/remote.php/dav/files/bob/", entetes={"Depth": "0"}).statut, 403)
        r = c.requete("GET", "/ocs/v2.php/cloud/user?format=json", entetes={"OCS-APIRequest": "true"})
        self.assertEqual(r.statut, 200)
        self.assertEqual(json.loads(r.corps)["ocs"]["data"]["id"], "alice")
        self.assertEqual(intrus.requete("GET", "/ocs/v2.php/cloud/user?format=json").statut, 401)

    def test_fichiers_et_conditions(self):
        v = c.fichiers(".veltosuite/coffre.bin")
        self.assertEqual(c.requete("PUT", v, b"x").statut, 409)  # no parent
        self.assertEqual(c.requete("MKCOL", c.fichiers(".veltosuite")).statut, 201)
        self.assertEqual(c.requete("MKCOL", c.fichiers(".veltosuite")).statut, 405)
        self.assertEqual(c.requete("MKCOL", c.fichiers("a/b")).statut, 409)
        r = c.requete("PUT", v, b"un", {"If-None-Match": "*", "X-OC-Mtime": "1700000000"})
        self.assertEqual(r.statut, 201)
        self.assertTrue(r.entete("OC-ETag") and r.entete("ETag"))
        self.assertEqual(c.requete("PUT", v, b"deux", {"If-None-Match": "*"}).statut, 412)
        g = c.requete("GET", v)
        self.assertEqual((g.statut, g.corps), (200, b"un"))
        self.assertEqual(g.entete("ETag"), r.entete("ETag"))
        self.assertEqual(c.requete("PUT", v, b"deux", {"If-Match": g.entete("ETag")}).statut, 204)
        self.assertEqual(c.requete("PUT", v, b"trois", {"If-Match": g.entete("ETag")}).statut, 412)
        self.assertEqual(c.requete("PUT", c.fichiers("absent"), b"", {"If-Match": "*"}).statut, 412)
        self.assertEqual(c.requete("GET", v).corps, b"deux")
        c.requete("PUT", c.fichiers("m.txt"), b"m", {"X-OC-Mtime": "1700000000"})
        self.assertEqual(c.controle("fichier", requete={"chemin": "m.txt"})[1]["mtime"], 1700000000)
        self.assertEqual(c.requete("DELETE", v, entetes={"If-Match": '"perime"'}).statut, 412)
        self.assertEqual(c.requete("DELETE", v).statut, 204)
        self.assertEqual(c.requete("DELETE", v).statut, 404)
        self.assertEqual(c.requete("GET", c.fichiers("a/../m.txt").replace("%2E%2E", "..")).statut, 400)

    def test_listes_et_etags_de_dossiers(self):
        c.controle("fichier", {"chemin": "Docs/Été 2026/note #1.txt", "contenu": "abc"})
        c.controle("fichier", {"chemin": "Docs/Autre/x", "contenu": "x"})
        c.controle("fichier", {"chemin": "Photos/p", "contenu": "p"})
        r = c.propfind(c.fichiers("Docs"))
        self.assertEqual(r.statut, 207)
        l = lire_multistatus(r.corps)
        self.assertEqual(l[0][0], "/remote.php/dav/files/alice/Docs/")  # the collection itself comes first
        noms = [urllib.parse.unquote(h) for h, _, _ in l[1:]]
        self.assertEqual(noms, ["/remote.php/dav/files/alice/Docs/Autre/", "/remote.php/dav/files/alice/Docs/Été 2026/"])
        self.assertIn("%C3%89t%C3%A9%202026", l[2][0])
        self.assertEqual(l[2][1]["resourcetype"], "collection")
        f = lire_multistatus(c.propfind(c.fichiers("Docs/Été 2026"), "1").corps)[1]
        self.assertTrue(f[0].endswith("/note%20%231.txt"))
        self.assertEqual(f[1]["getcontentlength"], "3")
        self.assertTrue(f[1]["getetag"].startswith('"'))
        self.assertIn("GMT", f[1]["getlastmodified"])
        self.assertEqual(len(lire_multistatus(c.propfind(c.fichiers("Docs"), "0").corps)), 1)
        self.assertEqual(len(lire_multistatus(c.propfind(c.fichiers("Docs"), "infinity").corps)), 5)
        self.assertEqual(c.propfind(c.fichiers("absent")).statut, 404)
        # A property nobody knows comes back under 404, the others under 200.
        corps = b'<d:propfind xmlns:d="DAV:" xmlns:oc="http://owncloud.org/ns"><d:prop><d:getetag/><oc:inconnue/></d:prop></d:propfind>'
        self.assertEqual(len(lire_multistatus(c.propfind(c.fichiers("Docs"), "0", corps).corps)[0][2]), 2)

        def etags():
            return {k: v["etag"] for k, v in c.controle("arbre")[1].items()}
        avant = etags()
        c.requete("PUT", c.fichiers("Docs/Été 2026/note #1.txt"), b"modifie")
        apres = etags()
        for change in ("", "Docs", "Docs/Été 2026", "Docs/Été 2026/note #1.txt"):
            self.assertNotEqual(avant[change], apres[change], change)
        for reste in ("Docs/Autre", "Docs/Autre/x", "Photos", "Photos/p"):
            self.assertEqual(avant[reste], apres[reste], reste)

    def test_formes_d_etag(self):
        cas = [("fort", '"abc"', '"abc"'), ("faible", 'W/"abc"', None), ("gzip", '"abc-gzip"', None),
               ("gzip_nu", "abc-gzip", None), ("oc", None, '"abc"'), ("aucune", None, None)]
        for forme, etag, oc in cas:
            c.controle("fichier", {"chemin": "f", "contenu": "x", "etag": "abc", "forme": forme})
            for methode in ("GET", "HEAD"):
                r = c.requete(methode, c.fichiers("f"))
                self.assertEqual((r.entete("ETag"), r.entete("OC-ETag")), (etag, oc), (forme, methode))
            # The form's tag is accepted back as If-Match, whatever its dressing.
            self.assertEqual(c.requete("PUT", c.fichiers("f"), b"y", {"If-Match": etag or oc or '"abc"'}).statut, 204,
                             forme)
            r = c.requete("PUT", c.fichiers("f"), b"z")
            self.assertEqual(r.entete("ETag") is None, etag is None, forme)

    def test_corbeille(self):
        c.controle("fichier", {"chemin": ".veltosuite/coffre.bin", "contenu": "v"})
        self.assertEqual(c.requete("DELETE", c.fichiers(".veltosuite/coffre.bin")).statut, 204)
        c.controle("corbeille", {"nom": "a.d1", "origine": "/.veltosuite/coffre.bin"})
        c.controle("corbeille", {"nom": "b.d2", "origine": ".veltosuite/coffre.bin",
                                 "href": "/remote.php/dav/files/alice/.veltosuite/coffre.bin"})
        t = "/remote.php/dav/trashbin/alice/trash"
        corps = (b'<?xml version="1.0"?><d:propfind xmlns:d="DAV:" xmlns:nc="http://nextcloud.org/ns"><d:prop>'
                 b'<nc:trashbin-original-location/></d:prop></d:propfind>')
        r = c.propfind(t, "1", corps)
        self.assertEqual(r.statut, 207)
        l = lire_multistatus(r.corps)
        self.assertEqual(l[0][0], t + "/")
        self.assertEqual([(h.startswith(t + "/coffre.bin.d"), p["trashbin-original-location"]) for h, p, _ in l[1:2]],
                         [(True, ".veltosuite/coffre.bin")])
        self.assertEqual([(h, p["trashbin-original-location"]) for h, p, _ in l[2:]],
                         [(t + "/a.d1", "/.veltosuite/coffre.bin"),
                          ("/remote.php/dav/files/alice/.veltosuite/coffre.bin", ".veltosuite/coffre.bin")])
        self.assertEqual(c.requete("DELETE", t + "/a.d1").statut, 204)
        self.assertEqual(c.requete("DELETE", t + "/a.d1").statut, 404)
        self.assertEqual(len(c.controle("corbeille")[1]), 2)
        self.assertEqual(c.requete("DELETE", t).statut, 204)
        self.assertEqual(c.controle("corbeille")[1], [])

    def test_envoi_par_morceaux(self):
        u = "/remote.php/dav/uploads/alice/velto-hc-0123456789abcdef-b"
        self.assertEqual(c.requete("PUT", u + "/00001", b"x").statut, 404)
        self.assertEqual(c.requete("MKCOL", u).statut, 201)
        self.assertEqual(c.requete("MKCOL", u).statut, 405)
        for nom, corps in (("00002", b"BB"), ("00010", b"C"), ("00001", b"AAAA"), ("00002", b"BBBBB")):
            self.assertEqual(c.requete("PUT", f"{u}/{nom}", corps).statut, 201)
        l = lire_multistatus(c.propfind(u, "1").corps)
        self.assertEqual([(h.rsplit("/", 1)[-1], p.get("getcontentlength")) for h, p, _ in l[1:]],
                         [("00001", "4"), ("00002", "5"), ("00010", "1")])
        dest = {"Destination": c.url(c.fichiers("Docs/gros.bin")), "Overwrite": "T", "X-OC-Mtime": "1700000001"}
        # A missing target folder leaves the chunks for a later try.
        self.assertEqual(c.requete("MOVE", u + "/.file", entetes=dict(dest, **{"OC-Total-Length": "10"})).statut, 409)
        self.assertEqual(c.controle("envois")[1], {"velto-hc-0123456789abcdef-b": {"00001": 4, "00002": 5, "00010": 1}})
        c.controle("dossier", {"chemin": "Docs"})
        self.assertEqual(c.requete("MOVE", u + "/.file", entetes=dict(dest, **{"OC-Total-Length": "9"})).statut, 400)
        r = c.requete("MOVE", u + "/.file", entetes=dict(dest, **{"OC-Total-Length": "10"}))
        self.assertEqual(r.statut, 201)
        self.assertTrue(r.entete("OC-ETag"))
        f = c.controle("fichier", requete={"chemin": "Docs/gros.bin"})[1]
        self.assertEqual((f["taille"], f["mtime"]), (10, 1700000001))
        self.assertEqual(c.requete("GET", c.fichiers("Docs/gros.bin")).corps, b"AAAABBBBBC")
        self.assertEqual(c.propfind(u, "1").statut, 404)  # the server removes the folder

    def test_conditions_d_assemblage_coupes_et_crochets(self):
        u = "/remote.php/dav/uploads/alice/velto-hc-00000000000000aa-1"
        c.controle("fichier", {"chemin": "Docs/cible", "contenu": "ancien"})
        etag = self.etag_de("Docs/cible")
        dest = c.url(c.fichiers("Docs/cible"))
        c.requete("MKCOL", u)
        c.requete("PUT", u + "/00001", b"N")
        base = {"Destination": dest, "OC-Total-Length": "1"}
        # A plain If-Match is judged on the ".file" itself; a tagged If on the resource it names.
        for entetes, statut in (({"If-Match": f'"{etag}"'}, 412),
                                ({"If": f'<{dest}> (["autre"])'}, 412),
                                ({"If": f'<{c.url(c.fichiers("Docs/ailleurs"))}> (["{etag}"])'}, 412),
                                ({"Overwrite": "F"}, 412),
                                ({"If": f'<{dest}> (["{etag}"])', "Overwrite": "T"}, 204)):
            self.assertEqual(c.requete("MOVE", u + "/.file", entetes=dict(base, **entetes)).statut, statut, entetes)
        self.assertEqual(c.requete("GET", c.fichiers("Docs/cible")).corps, b"N")
        # A body cut after N bytes under its full length.
        c.controle("fichier", {"chemin": "Docs/long", "contenu": "x" * 1000})
        c.controle("couper", {"methode": "GET", "chemin": "*/long", "apres": 600, "fois": 1})
        with self.assertRaises(http.client.IncompleteRead) as e:
            c.requete("GET", c.fichiers("Docs/long"))
        self.assertEqual(len(e.exception.partial), 600)
        # A file changed when a given request arrives, before it is answered.
        c.controle("crochet", {"methode": "HEAD", "chemin": "*/long", "fichier": {"chemin": "Docs/long", "contenu": "neuf"}})
        self.assertEqual(c.requete("HEAD", c.fichiers("Docs/long")).entete("Content-Length"), "4")
        self.assertEqual(c.requete("GET", c.fichiers("Docs/long")).corps, b"neuf")
        # Sparse files, the OC-ETag switch, the log by method.
        c.controle("creux", {"chemin": "Docs/creux", "taille": 1 << 30})
        self.assertEqual(c.requete("HEAD", c.fichiers("Docs/creux")).entete("Content-Length"), str(1 << 30))
        c.controle("oc_etag", {"actif": False})
        r = c.requete("PUT", c.fichiers("Docs/neuf"), b"n")
        self.assertEqual((r.entete("OC-ETag") is None, r.entete("ETag") is not None), (True, True))
        c.controle("oc_etag", {"actif": True})
        self.assertEqual(c.controle("journal/methodes")[1], {"MKCOL": 1, "PUT": 2, "MOVE": 5, "GET": 3, "HEAD": 2})

    def test_deplacement(self):
        c.controle("fichier", {"chemin": "a", "contenu": "A"})
        c.controle("fichier", {"chemin": "b", "contenu": "B"})
        dest = lambda n: {"Destination": c.url(c.fichiers(n))}  # noqa: E731
        self.assertEqual(c.requete("MOVE", c.fichiers("a"), entetes=dict(dest("b"), Overwrite="F")).statut, 412)
        self.assertEqual(c.requete("MOVE", c.fichiers("a"), entetes=dest("c")).statut, 201)
        self.assertEqual(c.requete("MOVE", c.fichiers("c"), entetes=dest("b")).statut, 204)
        self.assertEqual(c.requete("GET", c.fichiers("b")).corps, b"A")
        self.assertEqual(c.requete("MOVE", c.fichiers("z"), entetes=dest("y")).statut, 404)
        self.assertEqual(c.requete("MOVE", c.fichiers("b"), entetes=dest("x/y")).statut, 409)

    def test_pannes(self):
        c.controle("fichier", {"chemin": "f", "contenu": "0123456789"})
        f = c.fichiers("f")
        for statut in (401, 403, 404, 409, 412, 423, 500, 507):
            c.controle("panne", {"methode": "GET", "chemin": f, "statut": statut, "fois": 2})
            self.assertEqual([c.requete("GET", f).statut for _ in range(3)], [statut, statut, 200], statut)
        # Another method or path is left alone; "*" and patterns match.
        c.controle("panne", {"methode": "PUT", "chemin": "*/f", "statut": 507, "fois": 1})
        self.assertEqual(c.requete("GET", f).statut, 200)
        self.assertEqual(c.requete("PUT", f, b"x").statut, 507)
        c.controle("panne", {"methode": "GET", "chemin": f, "coupure": "avant", "fois": 1})
        with self.assertRaises((http.client.RemoteDisconnected, ConnectionError)):
            c.requete("GET", f)
        c.controle("panne", {"methode": "GET", "chemin": f, "coupure": "corps", "fois": 1})
        with self.assertRaises(http.client.IncompleteRead):
            c.requete("GET", f)
        c.controle("panne", {"methode": "*", "chemin": f, "delai": 0.4, "fois": 1})
        debut = time.monotonic()
        self.assertEqual(c.requete("GET", f).statut, 200)
        self.assertGreaterEqual(time.monotonic() - debut, 0.4)
        c.controle("panne", {"methode": "GET", "chemin": f, "pause_corps": 0.4, "fois": 1})
        debut = time.monotonic()
        self.assertEqual(c.requete("GET", f).corps, b"0123456789")
        self.assertGreaterEqual(time.monotonic() - debut, 0.4)
        c.controle("panne", {"methode": "GET", "chemin": f, "sans_longueur": True, "fois": 1,
                             "entetes": {"Content-Type": "text/html", "X-Essai": "1"}})
        r = c.requete("GET", f)
        self.assertEqual((r.corps, r.entete("Content-Length"), r.entete("Transfer-Encoding")),
                         (b"0123456789", None, "chunked"))
        self.assertEqual((r.entete("Content-Type"), r.entete("X-Essai")), ("text/html", "1"))
        c.controle("panne", {"methode": "GET", "chemin": f, "statut": 500})
        self.assertEqual([c.requete("GET", f).statut for _ in range(3)], [500] * 3)
        c.controle("pannes/vider", {})
        self.assertEqual(c.requete("GET", f).statut, 200)
        c.controle("quota", {"octets": 12})
        self.assertEqual(c.requete("PUT", c.fichiers("g"), b"abc").statut, 507)  # 10 + 3 > 12
        self.assertEqual(c.requete("PUT", f, b"0123456789ab").statut, 204)   # replacing: 12 fits

    def test_retenue_finie_par_son_evenement(self):
        """A held request waits for its event, not its whole delay: a file that
        comes to exist (jusqua), or enough requests in flight (en_vol)."""
        retenues = lambda: c.controle("pointe")[1]["retenues"]
        c.controle("fichier", {"chemin": "f", "contenu": "x"})
        c.controle("panne", {"methode": "GET", "chemin": "*/f", "delai": 30, "jusqua": {"chemin": "g"}, "fois": 1})
        with concurrent.futures.ThreadPoolExecutor(3) as ex:
            tenue = ex.submit(c.requete, "GET", c.fichiers("f"))
            fin = time.monotonic() + 60
            while retenues() < 1 and time.monotonic() < fin:
                time.sleep(0.02)
            self.assertEqual(retenues(), 1)
            self.assertFalse(tenue.done())
            c.controle("fichier", {"chemin": "g", "contenu": "y"})
            self.assertEqual(tenue.result(timeout=20).statut, 200)
            self.assertEqual(retenues(), 0)

            c.controle("panne", {"methode": "GET", "chemin": "*/f", "delai": 30, "en_vol": 3})
            debut = time.monotonic()
            tenues = [ex.submit(c.requete, "GET", c.fichiers("f")) for _ in range(3)]
            self.assertEqual([t.result(timeout=20).statut for t in tenues], [200] * 3)
            self.assertLess(time.monotonic() - debut, 20)

    def test_journal_et_pointe(self):
        c.controle("fichier", {"chemin": "f", "contenu": "x"})
        c.controle("journal/vider", {})
        c.controle("panne", {"methode": "GET", "chemin": "*", "delai": 0.5})
        with concurrent.futures.ThreadPoolExecutor(6) as ex:
            list(ex.map(lambda _: c.requete("GET", c.fichiers("f")), range(6)))
        self.assertEqual(pointe_quand(c, 0), {"en_cours": 0, "pointe": 6, "retenues": 0})
        c.controle("pannes/vider", {})
        c.requete("PUT", c.fichiers("f"), b"y", {"If-Match": '"x"'})
        j = c.controle("journal")[1]
        self.assertEqual(len(j), 7)
        self.assertEqual((j[-1]["methode"], j[-1]["chemin"], j[-1]["statut"], j[-1]["taille"]),
                         ("PUT", "/remote.php/dav/files/alice/f", 412, 1))
        self.assertEqual(j[-1]["entetes"]["if-match"], '"x"')
        # An upload is in flight while its body arrives, not only once it is read.
        lent = http.client.HTTPSConnection("cloud.nuage.test", 443, context=c.contexte, timeout=10)
        lent.putrequest("PUT", c.fichiers("f"))
        for k, v in (("Authorization", c.auth), ("Content-Length", "10")):
            lent.putheader(k, v)
        lent.endheaders(b"01234")
        self.assertEqual(pointe_quand(c, 1)["en_cours"], 1)
        lent.send(b"56789")
        self.assertEqual(lent.getresponse().status, 204)
        lent.close()
        self.assertEqual(pointe_quand(c, 0)["en_cours"], 0)

    def connexion(self):
        return http.client.HTTPSConnection("cloud.nuage.test", 443, context=c.contexte, timeout=10)

    def en_cours(self):
        # A short ceiling: the control surface must answer while other answers wait.
        debut = time.monotonic()
        r = c.requete("GET", "/_controle/pointe", auth=False, delai=2)
        self.assertLess(time.monotonic() - debut, 2)
        return json.loads(r.corps)["en_cours"]

    def test_une_reponse_en_pause_ne_retient_rien(self):
        c.controle("fichier", {"chemin": "lent", "contenu": "0123456789"})
        c.controle("fichier", {"chemin": "f", "contenu": "x"})
        c.controle("panne", {"methode": "GET", "chemin": c.fichiers("lent"), "pause_corps": 4, "fois": 1})
        lent = self.connexion()
        lent.request("GET", c.fichiers("lent"), headers={"Authorization": c.auth})
        r = lent.getresponse()
        self.assertEqual(r.read(5), b"01234")  # the answer is now paused
        debut = time.monotonic()
        self.assertEqual(self.en_cours(), 1)
        self.assertEqual(c.requete("PUT", c.fichiers("f"), b"y", delai=2).statut, 204)
        self.assertEqual(c.requete("GET", c.fichiers("f"), delai=2).corps, b"y")
        self.assertEqual(c.controle("fichier", requete={"chemin": "f"})[0], 200)
        self.assertLess(time.monotonic() - debut, 3)
        self.assertEqual(r.read(), b"56789")
        self.assertEqual(self.en_cours(), 0)
        lent.close()

    def test_pointe_exacte(self):
        """The meter reads what the client holds: six uploads held mid-body,
        finished one by one; then answers the client gave up waiting for."""
        c.controle("pointe/vider", {})
        tenues = []
        for i in range(6):
            t = self.connexion()
            t.putrequest("PUT", c.fichiers(f"t{i}"))
            for k, v in (("Authorization", c.auth), ("Content-Length", "2")):
                t.putheader(k, v)
            t.endheaders(b"a")
            tenues.append(t)
        fin = time.monotonic() + 10
        while self.en_cours() < 6 and time.monotonic() < fin:
            time.sleep(0.02)
        self.assertEqual(c.controle("pointe")[1], {"en_cours": 6, "pointe": 6, "retenues": 0})
        while tenues:
            t = tenues.pop()
            t.send(b"b")
            r = t.getresponse()
            self.assertEqual((r.status, r.read()), (201, b""))
            self.assertEqual(self.en_cours(), len(tenues))
            t.close()

        c.controle("fichier", {"chemin": "f", "contenu": "0123456789"})
        for panne in ({"delai": 5}, {"pause_corps": 5}):
            c.controle("panne", {"methode": "GET", "chemin": c.fichiers("f"), "fois": 1, **panne})
            t = self.connexion()
            t.request("GET", c.fichiers("f"), headers={"Authorization": c.auth})
            fin = time.monotonic() + 3
            while self.en_cours() < 1 and time.monotonic() < fin:
                time.sleep(0.02)
            if "pause_corps" in panne:
                self.assertEqual(t.getresponse().read(5), b"01234")
            t.close()  # the client gives up
            fin = time.monotonic() + 2
            while self.en_cours() and time.monotonic() < fin:
                time.sleep(0.02)
            self.assertEqual(self.en_cours(), 0, panne)
        time.sleep(5)  # the double finishes what it was doing
        self.assertEqual(c.requete("GET", c.fichiers("f")).corps, b"0123456789")
        self.assertEqual(c.controle("pointe")[1]["en_cours"], 0)

    def test_client_de_synchro(self):
        """What a desktop sync client asks before and during its pass."""
        intrus = Client("cloud.nuage.test", 443, CA, "alice", "mauvais")
        r = intrus.requete("GET", "/status.php", auth=False)
        self.assertEqual(r.statut, 200)
        statut = json.loads(r.corps)
        self.assertEqual((statut["installed"], statut["maintenance"], statut["productname"]), (True, False, "Nextcloud"))
        self.assertTrue(statut["version"].startswith(statut["versionstring"] + "."))
        for v in ("v1", "v2"):
            r = c.requete("GET", f"/ocs/{v}.php/cloud/capabilities?format=json", entetes={"OCS-APIRequest": "true"})
            data = json.loads(r.corps)["ocs"]["data"]
            self.assertEqual((r.statut, data["capabilities"]["dav"]["chunking"]), (200, "1.0"), v)
            self.assertEqual(data["version"]["string"], statut["versionstring"], v)
            r = c.requete("GET", f"/ocs/{v}.php/cloud/user?format=json", entetes={"OCS-APIRequest": "true"})
            self.assertEqual(json.loads(r.corps)["ocs"]["data"]["id"], "alice", v)

        # Folder and file ids: given by MKCOL and by the assembling MOVE, listed the same.
        r = c.requete("MKCOL", c.fichiers("S"))
        id_dossier = r.entete("OC-FileId")
        u = "/remote.php/dav/uploads/alice/2059255821"
        self.assertEqual(c.requete("MKCOL", u, entetes={"OC-Total-Length": "5"}).statut, 201)
        for nom, corps in (("0000000000000010", b"C"), ("0000000000000002", b"B"), ("0000000000000000", b"AAA")):
            c.requete("PUT", f"{u}/{nom}", corps, {"OC-Chunk-Offset": "0"})
        r = c.requete("MOVE", u + "/.file", entetes={"Destination": c.fichiers("S/g.bin"), "OC-Total-Length": "5"})
        self.assertEqual(r.statut, 201)
        self.assertEqual(c.requete("GET", c.fichiers("S/g.bin")).corps, b"AAABC")
        id_fichier = r.entete("OC-FileId")
        self.assertTrue(id_dossier and id_fichier and id_dossier != id_fichier)

        corps = (b'<?xml version="1.0" ?><d:propfind xmlns:d="DAV:" xmlns:oc="http://owncloud.org/ns"><d:prop>'
                 b"<d:resourcetype/><d:getetag/><oc:size/><oc:id/><oc:fileid/><oc:permissions/><oc:checksums/>"
                 b"<oc:share-types/></d:prop></d:propfind>")
        oc = "{http://owncloud.org/ns}"
        vus = {}
        for rep in ET.fromstring(c.propfind(c.fichiers("S"), "1", corps).corps):
            ok, absent = (rep.find(f"{{DAV:}}propstat[{{DAV:}}status='HTTP/1.1 {s}']/{{DAV:}}prop")
                          for s in ("200 OK", "404 Not Found"))
            vus[rep.find("{DAV:}href").text] = ({e.tag: e.text for e in ok}, [e.tag for e in absent])
        self.assertEqual(vus[c.fichiers("S") + "/"][0][oc + "id"], id_dossier)
        self.assertEqual(vus[c.fichiers("S") + "/"][0][oc + "size"], "5")
        props, absentes = vus[c.fichiers("S/g.bin")]
        self.assertEqual((props[oc + "id"], props[oc + "size"], props[oc + "permissions"]), (id_fichier, "5", "RGDNVW"))
        self.assertTrue(id_fichier.startswith(props[oc + "fileid"].zfill(8)))
        self.assertIn(oc + "share-types", props)
        self.assertEqual(absentes, [oc + "checksums"])
        self.assertIn("C", vus[c.fichiers("S") + "/"][0][oc + "permissions"])  # a folder takes new children

    def test_dossier_en_zip(self):
        c.controle("fichier", {"chemin": "D/a.txt", "contenu": "a"})
        c.controle("fichier", {"chemin": "D/s/b.txt", "contenu": "b"})
        r = c.requete("GET", c.fichiers("D"), entetes={"Accept": "application/zip"})
        self.assertEqual((r.statut, r.entete("Content-Type")), (200, "application/zip"))
        self.assertEqual(sorted(zipfile.ZipFile(io.BytesIO(r.corps)).namelist()), ["a.txt", "s/b.txt"])


if __name__ == "__main__":
    unittest.main(verbosity=2)
