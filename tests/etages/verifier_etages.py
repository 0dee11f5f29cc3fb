#!/usr/bin/env python3
"""The floors of src/ held against their build files: includes, two-way ties, the README's table.

verifier_etages.py ROOT ETAGES          checks the tree of ROOT against ETAGES (the
                                        build folder's etages.txt) and its README;
verifier_etages.py ROOT ETAGES --readme rewrites the README's floor table instead.
"""

import os
import re
import sys
from dataclasses import dataclass, field

SUFFIXES = (".cpp", ".hpp", ".h")
# Only the window library sees these (their first path component).
ENTETES_FENETRES = {"gtk", "gdk", "gdk-pixbuf", "webkit2", "webkit", "JavaScriptCore", "jsc", "libsoup"}
BIBLIOTHEQUE_FENETRES = "velto_gui"
DEBUT_TABLEAU = "<!-- Tableau des étages : écrit par `python3 tests/etages/verifier_etages.py . build/asan/etages.txt --readme` -->"
FIN_TABLEAU = "<!-- Fin du tableau des étages -->"
INCLUSION = re.compile(r'^\s*#\s*include\s*([<"])([^>"]+)[>"]', re.M)


@dataclass
class Etage:
    nom: str
    bibliotheque: str
    utilise: list
    entrees: list
    entrees_utilisent: list
    croises: list = field(default_factory=list)


def lire_etages(chemin):
    etages = {}
    with open(chemin, encoding="utf-8") as f:
        for ligne in f.read().splitlines():
            if not ligne:
                continue
            nom, bibliotheque, utilise, entrees, entrees_utilisent, croises = ligne.split("\t")
            etages[nom] = Etage(nom, bibliotheque, utilise.split(), entrees.split(), entrees_utilisent.split(),
                                [tuple(sorted(p.split(":"))) for p in croises.split()])
    return etages


def fichiers_par_dossier(src):
    dossiers = {}
    for racine, _, noms in os.walk(src):
        for nom in sorted(noms):
            if nom.endswith(SUFFIXES):
                dossiers.setdefault(os.path.relpath(racine, src), []).append(nom)
    return dossiers


def inclusions(src, dossier, nom):
    """(text, folder below src/ or None) for each include of src/DOSSIER/NOM, resolved as the
    compiler does: a quoted name beside the file first, then below src/."""
    with open(os.path.join(src, dossier, nom), encoding="utf-8", errors="replace") as f:
        texte = f.read()
    for guillemet, inclus in INCLUSION.findall(texte):
        candidats = [os.path.join(dossier, inclus)] if guillemet == '"' else []
        candidats.append(inclus)
        cible = None
        for candidat in candidats:
            candidat = os.path.normpath(candidat)
            if not candidat.startswith("..") and os.path.isfile(os.path.join(src, candidat)):
                cible = os.path.dirname(candidat) or "."
                break
        yield inclus, cible


def unite(nom):
    return os.path.splitext(nom)[0]


def verifier(racine, etages):
    src = os.path.join(racine, "src")
    fautes = []
    dossiers = fichiers_par_dossier(src)
    for dossier in sorted(set(dossiers) - set(etages)):
        fautes.append(f"src/{dossier}/ n’est l’étage d’aucun velto_etage (son CMakeLists.txt)")
    for etage in etages.values():
        if etage.nom not in dossiers:
            fautes.append(f"l’étage {etage.nom} n’a aucun fichier dans src/")
        for autre in etage.utilise + etage.entrees_utilisent:
            if autre not in etages or autre == etage.nom:
                fautes.append(f"l’étage {etage.nom} nomme {autre}, qui n’est pas un autre étage")

    for dossier, noms in sorted(dossiers.items()):
        etage = etages.get(dossier)
        if etage is None:
            continue
        liens = {}
        for nom in noms:
            permis = set(etage.utilise) | {dossier}
            if nom in etage.entrees:
                permis |= set(etage.entrees_utilisent)
            for inclus, cible in inclusions(src, dossier, nom):
                if cible is None:
                    if inclus.split("/")[0] in ENTETES_FENETRES and etage.bibliotheque != BIBLIOTHEQUE_FENETRES:
                        fautes.append(f"src/{dossier}/{nom} inclut {inclus} : seul {BIBLIOTHEQUE_FENETRES} voit GTK et WebKit")
                    continue
                if cible not in permis:
                    fautes.append(f"src/{dossier}/{nom} inclut {inclus} : {cible} n’est pas dans ce que {dossier} peut inclure")
                elif cible == dossier and unite(os.path.basename(inclus)) != unite(nom):
                    liens.setdefault(unite(nom), set()).add(unite(os.path.basename(inclus)))
        paires = {tuple(sorted((a, b))) for a, bs in liens.items() for b in bs if a in liens.get(b, ())}
        for a, b in sorted(paires - set(etage.croises)):
            fautes.append(f"src/{dossier}/ : {a} et {b} s’incluent l’un l’autre")
        for a, b in sorted(set(etage.croises) - paires):
            fautes.append(f"src/{dossier}/ : {a} et {b} ne s’incluent plus l’un l’autre ; ôter {a}:{b} de CROISES")

    # Between floors (a floor with its rooms), what may be included runs one way only.
    def sommet(nom):
        return nom.split("/")[0]
    dessous = {}
    for etage in etages.values():
        for autre in etage.utilise + etage.entrees_utilisent:
            if sommet(autre) != sommet(etage.nom):
                dessous.setdefault(sommet(etage.nom), set()).add(sommet(autre))
    cycle = trouver_cycle(dessous)
    if cycle:
        fautes.append("les étages s’incluent en rond : " + " -> ".join(cycle))

    lu = bloc_readme(lire_readme(racine))
    if lu is None:
        fautes.append(f"README.md : pas de tableau des étages entre « {DEBUT_TABLEAU} » et « {FIN_TABLEAU} »")
    elif lu != tableau(etages):
        fautes.append("README.md : le tableau des étages ne dit plus ce que disent les CMakeLists.txt de src/ ;"
                      " le réécrire avec " + DEBUT_TABLEAU.split("`")[1])
    return fautes


def trouver_cycle(graphe):
    etat = {}
    chemin = []

    def visiter(n):
        etat[n] = 1
        chemin.append(n)
        for m in sorted(graphe.get(n, ())):
            if etat.get(m) == 1:
                return chemin[chemin.index(m):] + [m]
            if m not in etat:
                trouve = visiter(m)
                if trouve:
                    return trouve
        chemin.pop()
        etat[n] = 2
        return None

    for n in sorted(graphe):
        if n not in etat:
            trouve = visiter(n)
            if trouve:
                return trouve
    return None


def code(noms):
    return ", ".join(f"`{n}`" for n in noms) or "—"


def tableau(etages):
    lignes = ["| Dossier | Bibliothèque | Peut inclure, outre lui-même |", "|---|---|---|"]
    for etage in etages.values():
        permis = code(etage.utilise)
        if etage.entrees:
            permis += f" ; l’entrée {code(etage.entrees)}, hors de la bibliothèque : aussi {code(etage.entrees_utilisent)}"
        lignes.append(f"| `{etage.nom}` | `{etage.bibliotheque}` | {permis} |")
    croises = [f"`{e.nom}/{a}` et `{e.nom}/{b}`" for e in etages.values() for a, b in e.croises]
    if croises:
        lignes += ["", "Fichiers d’un même dossier qui s’incluent l’un l’autre, tolérés jusqu’à ce qu’ils soient séparés : "
                   + " ; ".join(croises) + "."]
    return "\n".join(lignes)


def lire_readme(racine):
    with open(os.path.join(racine, "README.md"), encoding="utf-8") as f:
        return f.read()


def bloc_readme(texte):
    debut, fin = texte.find(DEBUT_TABLEAU), texte.find(FIN_TABLEAU)
    if debut < 0 or fin < debut:
        return None
    return texte[debut + len(DEBUT_TABLEAU):fin].strip("\n")


def main():
    if len(sys.argv) not in (3, 4) or (len(sys.argv) == 4 and sys.argv[3] != "--readme"):
        sys.exit(__doc__)
    racine, etages = sys.argv[1], lire_etages(sys.argv[2])
    if len(sys.argv) == 4:
        texte = lire_readme(racine)
        if bloc_readme(texte) is None:
            sys.exit(f"README.md : pas de tableau des étages entre « {DEBUT_TABLEAU} » et « {FIN_TABLEAU} »")
        debut, fin = texte.find(DEBUT_TABLEAU) + len(DEBUT_TABLEAU), texte.find(FIN_TABLEAU)
        with open(os.path.join(racine, "README.md"), "w", encoding="utf-8") as f:
            f.write(texte[:debut] + "\n" + tableau(etages) + "\n" + texte[fin:])
        return
    fautes = verifier(racine, etages)
    for faute in fautes:
        print(faute)
    sys.exit(1 if fautes else 0)


if __name__ == "__main__":
    main()
