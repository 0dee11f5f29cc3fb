"""One generic WebDAV sequence run against Apache mod_dav and against the cloud
double: every status, and the shape of the listings, must be the same on both,
so that the double does not drift from a real WebDAV server."""
import os
import sys
import time
import urllib.parse

sys.path.insert(0, os.environ["VELTO_ENVIRONNEMENT"])
from client_dav import Client, lire_multistatus  # noqa: E402

CA = os.environ["VELTO_CA"]
# Where Apache itself strays from WebDAV, the double follows WebDAV and the cloud.
ECARTS_CONNUS = {
    "MOVE sans parent": "Apache answers 500 where RFC 4918 (9.9.4) and the cloud answer 409",
}


def sequence(c):
    """[(step, observed value)] of the sequence against one server."""
    r = []

    def pas(nom, valeur):
        r.append((nom, valeur))

    def req(nom, methode, chemin, corps=b"", entetes=None):
        rep = c.requete(methode, c.fichiers(chemin), corps, entetes)
        pas(nom, rep.statut)
        return rep

    def liste(nom, chemin, profondeur):
        rep = c.propfind(c.fichiers(chemin), profondeur)
        pas(nom, rep.statut)
        if rep.statut != 207:
            return []
        l = lire_multistatus(rep.corps)
        base = c.fichiers("")
        # Decoded paths under the user's root, "/" kept on folders; the first is the resource itself.
        pas(nom + " : éléments", [urllib.parse.unquote(h)[len(base):] for h, _, _ in l])
        pas(nom + " : dossiers", [p.get("resourcetype") == "collection" for _, p, _ in l])
        pas(nom + " : tailles", [p.get("getcontentlength") for _, p, _ in l])
        pas(nom + " : etags entre guillemets", all(p["getetag"].strip('W/').startswith('"') for _, p, _ in l
                                                   if "getetag" in p))
        return l

    liste("racine profondeur 0", "", "0")
    req("PUT sans dossier parent", "PUT", "Essai conf/é #1.txt", b"un")
    req("MKCOL", "MKCOL", "Essai conf")
    req("MKCOL existant", "MKCOL", "Essai conf")
    req("MKCOL sans parent", "MKCOL", "absent/sous")
    req("PUT If-None-Match * nouveau", "PUT", "Essai conf/é #1.txt", b"un", {"If-None-Match": "*"})
    req("PUT If-None-Match * existant", "PUT", "Essai conf/é #1.txt", b"deux", {"If-None-Match": "*"})
    g = req("GET", "GET", "Essai conf/é #1.txt")
    pas("GET : corps", g.corps)
    pas("GET : un ETag", bool(g.entete("ETag")))
    # Apache's tag of a file changed less than a second ago is weak, and a weak
    # tag never meets If-Match: the conditional steps wait for a strong one.
    time.sleep(1.1)
    l = liste("dossier profondeur 1", "Essai conf", "1")
    etag = l[1][1]["getetag"] if len(l) > 1 else '"?"'
    req("PUT If-Match courant", "PUT", "Essai conf/é #1.txt", b"trois", {"If-Match": etag})
    req("PUT If-Match périmé", "PUT", "Essai conf/é #1.txt", b"quatre", {"If-Match": etag})
    req("PUT If-Match absent", "PUT", "Essai conf/absent.txt", b"x", {"If-Match": etag})
    pas("GET après", c.requete("GET", c.fichiers("Essai conf/é #1.txt")).corps)
    req("PUT second fichier", "PUT", "Essai conf/b.txt", b"b")
    dest = lambda n: {"Destination": c.url(c.fichiers(n))}  # noqa: E731
    req("MOVE sans écraser", "MOVE", "Essai conf/é #1.txt", entetes=dict(dest("Essai conf/b.txt"), Overwrite="F"))
    req("MOVE nouveau nom", "MOVE", "Essai conf/é #1.txt", entetes=dest("Essai conf/c.txt"))
    req("MOVE écrasant", "MOVE", "Essai conf/c.txt", entetes=dest("Essai conf/b.txt"))
    req("MOVE sans parent", "MOVE", "Essai conf/b.txt", entetes=dest("absent/b.txt"))
    req("MOVE source absente", "MOVE", "Essai conf/c.txt", entetes=dest("Essai conf/d.txt"))
    req("GET déplacé", "GET", "Essai conf/é #1.txt")
    liste("dossier après déplacements", "Essai conf", "1")
    req("DELETE If-Match périmé", "DELETE", "Essai conf/b.txt", entetes={"If-Match": etag})
    req("DELETE", "DELETE", "Essai conf/b.txt")
    req("DELETE absent", "DELETE", "Essai conf/b.txt")
    req("PROPFIND absent", "PROPFIND", "absent", entetes={"Depth": "0"})
    req("DELETE dossier", "DELETE", "Essai conf")
    c.authentifier("alice", "mauvais")
    req("mauvais mot de passe", "PROPFIND", "", entetes={"Depth": "0"})
    c.authentifier("alice", "secret-alice")
    return r


apache = sequence(Client("cloud.nuage.test", 8443, CA))
double = sequence(Client("cloud.nuage.test", 443, CA))
ecarts = 0
for (nom, a), (_, d) in zip(apache, double):
    connu = a != d and nom in ECARTS_CONNUS
    marque = "  " if a == d else "~ " if connu else "≠ "
    ecarts += a != d and not connu
    print(f"{marque}{nom} : Apache {a!r}, double {d!r}" + (f" ({ECARTS_CONNUS[nom]})" if connu else ""))
if len(apache) != len(double) or ecarts:
    sys.exit(f"ÉCHEC : le double s’écarte d’Apache en {ecarts} point(s)")
print("Le double répond comme Apache sur toute la séquence.")
