#!/usr/bin/env python3
"""Checks the compiled batches of a build folder: no two batched files of one
folder define the same file-local name, and each member of a batch compiles on
its own includes.

A batch (cmake/Lots.cmake) is one generated source that includes a few .cpp of
one folder, so the file-local names of its members meet: a helper of the same
name with another signature silently becomes an overload a neighbour's call may
reach, and a member may compile only thanks to what an earlier one included.

Usage: verifier_lots.py BUILD_FOLDER [--noms-seulement] [--travaux N]
Exits 1 and prints each fault found.
"""

import argparse
import concurrent.futures
import hashlib
import json
import os
import re
import shlex
import subprocess
import sys
from pathlib import Path

# --- Reading a C++ source as tokens --------------------------------------------------------

_JETON = re.compile(
    r"""
    (?P<brut>R"(?P<delim>[^()\\\s]{0,16})\((?:.|\n)*?\)(?P=delim)")
  | (?P<chaine>(?:u8|u|U|L)?"(?:\\.|[^"\\\n])*")
  | (?P<car>(?:u8|u|U|L)?'(?:\\.|[^'\\\n])+')
  | (?P<ligne>//[^\n]*)
  | (?P<bloc>/\*(?:.|\n)*?\*/)
  | (?P<nombre>\.?[0-9](?:[0-9a-zA-Z_.']|[eEpP][+-])*)
  | (?P<ident>[A-Za-z_][A-Za-z_0-9]*)
  | (?P<ponct>::|->|\.\.\.|<<=|>>=|<=>|<<|>>|<=|>=|==|!=|&&|\|\||\+\+|--|[-+*/%^&|~!=<>?:;,.(){}\[\]#])
  | (?P<espace>\s+)
  | (?P<autre>.)
    """,
    re.VERBOSE,
)


def _lignes_logiques(texte):
    """The source with its line continuations joined and its preprocessor lines
    blanked, and those lines apart (without their '#')."""
    texte = texte.replace("\\\n", "")
    code, directives = [], []
    for ligne in texte.split("\n"):
        depouillee = ligne.lstrip()
        if depouillee.startswith("#"):
            directives.append(depouillee[1:].strip())
            code.append("")
        else:
            code.append(ligne)
    return "\n".join(code), directives


def jetons(texte):
    """The tokens of a source, without comments, literals' contents or
    preprocessor lines; a string or character literal is the token '"'."""
    code, _ = _lignes_logiques(texte)
    sortie = []
    for m in _JETON.finditer(code):
        genre = m.lastgroup
        if genre in ("espace", "ligne", "bloc"):
            continue
        if genre in ("brut", "chaine", "car"):
            sortie.append('"')
        elif genre == "nombre":
            sortie.append("0")
        else:
            sortie.append(m.group())
    return sortie


def macros(texte):
    """The macros a source defines and does not undefine."""
    _, directives = _lignes_logiques(texte)
    definies = {}
    for d in directives:
        m = re.match(r"(define|undef)\s+([A-Za-z_][A-Za-z_0-9]*)", d)
        if m:
            if m.group(1) == "define":
                definies[m.group(2)] = True
            else:
                definies.pop(m.group(2), None)
    return set(definies)


# --- The file-local names of one source ----------------------------------------------------

_MOTS_TYPE = {"struct", "class", "union", "enum"}
_PAS_DES_NOMS = {
    "static_assert", "operator", "decltype", "noexcept", "requires", "alignas", "sizeof",
    "const", "constexpr", "consteval", "constinit", "volatile", "static", "inline", "extern",
    "mutable", "thread_local", "auto", "void", "bool", "char", "int", "long", "short",
    "unsigned", "signed", "float", "double", "typename", "template", "explicit", "friend",
}


def _fin_equilibree(j, i, ouvrant, fermant):
    """Index just past the group that opens at j[i]."""
    profondeur = 0
    while i < len(j):
        if j[i] == ouvrant:
            profondeur += 1
        elif j[i] == fermant:
            profondeur -= 1
            if profondeur == 0:
                return i + 1
        i += 1
    return i


def _sauter_gabarit(d, i):
    """Index just past a template parameter list opening at d[i] == '<'."""
    profondeur = 0
    while i < len(d):
        t = d[i]
        if t in ("(", "[", "{"):
            i = _fin_equilibree(d, i, t, {"(": ")", "[": "]", "{": "}"}[t])
            continue
        if t == "<":
            profondeur += 1
        elif t == ">":
            profondeur -= 1
        elif t == ">>":
            profondeur -= 2
        i += 1
        if profondeur <= 0:
            return i
    return i


def _nom_declare(d):
    """The name a namespace-scope declaration (its tokens, body left out)
    declares, or None (a qualified definition, an explicit specialisation, a
    using-directive, a macro's use)."""
    i = 0
    while i < len(d) and d[i] == "template":
        i += 1
        if i < len(d) and d[i] == "<":
            i = _sauter_gabarit(d, i)
    d = d[i:]
    while d and d[0] == "[":
        d = d[_fin_equilibree(d, 0, "[", "]"):]
    if not d:
        return None
    if d[0] == "using":
        if len(d) > 2 and d[1] != "namespace" and d[2] == "=":
            return d[1]
        if len(d) > 2 and d[1] != "namespace" and d[-2] == "::":
            return d[-1]  # a using-declaration
        return None
    if d[0] == "typedef":
        noms = [t for t in d if re.match(r"[A-Za-z_]", t)]
        return noms[-1] if noms else None
    debut = 0
    while debut < len(d) and d[debut] in ("static", "inline", "constexpr", "const", "extern"):
        debut += 1
    if debut < len(d) and d[debut] in _MOTS_TYPE:
        k = debut + 1
        while k < len(d) and d[k] in ("class", "struct", "alignas", "[") or (
                k < len(d) and d[k] == "("):
            if d[k] == "[":
                k = _fin_equilibree(d, k, "[", "]")
            elif d[k] == "(":
                k = _fin_equilibree(d, k, "(", ")")
            else:
                k += 1
        if k < len(d) and re.match(r"[A-Za-z_]", d[k]):
            # `struct X` followed by a declarator is a variable of that type.
            suite = d[k + 1] if k + 1 < len(d) else ";"
            if suite in (";", "{", ":", "final"):
                return d[k]
            if suite == "<":
                return None  # a specialisation
            d = d[k + 1:]
        else:
            return None
    # A function or a variable: the name before the first '(', '=', '{', '[' or ';'
    # outside template arguments.
    profondeur = 0
    precedent = None
    for k, t in enumerate(d + [";"]):
        if t == "<" and precedent is not None and re.match(r"[A-Za-z_]", precedent) and precedent != "operator":
            profondeur += 1
        elif t == ">" and profondeur:
            profondeur -= 1
        elif t == ">>" and profondeur:
            profondeur = max(0, profondeur - 2)
        elif profondeur == 0 and t in ("(", "=", "{", "[", ";", ":"):
            if precedent is None:
                return None
            if k >= 2 and d[k - 2] == "operator":
                return "operator" + precedent
            if precedent == "operator" and t == "(" and k + 1 < len(d) and d[k + 1] == ")":
                return "operator()"
            if not re.match(r"[A-Za-z_]", precedent) or precedent in _PAS_DES_NOMS:
                return None
            if k >= 2 and d[k - 2] == "::":
                return None  # the definition of something declared elsewhere
            if k == 1 and t == "(":
                return None  # a macro's use, with no type before it (TEST, ...)
            return precedent
        precedent = t
    return None


def noms_locaux(texte, cibles=None):
    """The file-local names a source defines at namespace scope: those of its
    unnamed namespaces, its static functions and variables, its namespace-scope
    constants, and its macros. The names a using-declaration brings into an
    unnamed namespace are among them; `cibles`, when given, receives what each
    of those names (the qualified name as written, without `velto::`)."""
    j = jetons(texte)
    noms = set(macros(texte))
    pile = []  # one entry per open namespace: True when unnamed
    i = 0
    decl = []
    fonction = False  # the declaration being read has a parameter list
    while i < len(j):
        t = j[i]
        if decl == ["using"] and t == "namespace":
            while i < len(j) and j[i] != ";":
                i += 1
            decl = []
            i += 1
            continue
        if decl and t == "namespace":
            # Only a declaration read wrong reaches a namespace.
            raise ValueError(f"déclaration illisible : {' '.join(decl[:12])} …")
        if not decl and t == "namespace":
            k = i + 1
            while k < len(j) and j[k] not in ("{", ";", "="):
                k += 1
            if k < len(j) and j[k] == "{":
                pile.append(k == i + 1)
                i = k + 1
                continue
            i = k + 1  # a namespace alias
            continue
        if not decl and t == "extern" and i + 2 < len(j) and j[i + 1] == '"' and j[i + 2] == "{":
            pile.append(False)
            i += 3
            continue
        if not decl and t == "}":
            if pile:
                pile.pop()
            i += 1
            continue
        if not decl and t == ";":
            i += 1
            continue
        if t == "(" and not fonction and not _initialisee(decl):
            fin = _fin_equilibree(j, i, "(", ")")
            decl.extend(j[i:fin])
            fonction = True
            i = fin
            continue
        if t == "{":
            fin = _fin_equilibree(j, i, "{", "}")
            if fonction and not _initialisee(decl):
                # A body, unless a braced initialiser of a constructor's member.
                apres = decl[decl.index(")"):] if ")" in decl else []
                if ":" in apres and j[i - 1] not in (")", "}"):
                    decl.extend(["{", "}"])
                    i = fin
                    continue
                _retenir(decl, pile, noms, cibles)
                decl, fonction = [], False
                i = fin
                continue
            decl.extend(["{", "}"])
            i = fin
            continue
        if t == ";":
            _retenir(decl, pile, noms, cibles)
            decl, fonction = [], False
            i += 1
            continue
        decl.append(t)
        i += 1
    return noms


def _sans_gabarit(decl):
    """A declaration without its leading template parameter lists."""
    while decl and decl[0] == "template":
        decl = decl[_sauter_gabarit(decl, 1):] if len(decl) > 1 and decl[1] == "<" else decl[1:]
    return decl


def _initialisee(decl):
    """Whether a declaration has an initialiser: an '=' outside its template
    parameters and its parentheses."""
    profondeur = 0
    precedent = None
    for t in _sans_gabarit(decl):
        if t in ("(", "[", "{"):
            profondeur += 1
        elif t in (")", "]", "}"):
            profondeur -= 1
        elif t == "=" and profondeur == 0 and precedent != "operator":
            return True
        precedent = t
    return False


def _retenir(decl, pile, noms, cibles):
    """Adds to `noms` what `decl` declares, when that is file-local."""
    if not decl:
        return
    nom = _nom_declare(decl)
    if nom is None:
        return
    if decl[0] == "using" and decl[2] != "=":
        if any(pile):
            noms.add(nom)
            if cibles is not None:
                cibles[nom] = re.sub(r"^(::)?(velto::)?", "", "".join(decl[1:]))
        return
    tete = _sans_gabarit(decl)
    local = any(pile)
    if not local and tete and tete[0] == "static":
        local = True
    if not local and tete and ("constexpr" in tete[:3] or tete[0] == "const") and "inline" not in tete[:3] \
            and "extern" not in tete[:3] and "(" not in decl:
        local = True  # a namespace-scope constant
    if local:
        noms.add(nom)
        noms.update(_declarateurs_suivants(tete))


def _declarateurs_suivants(decl):
    """The names after the first of `int a = 1, b = 2;`."""
    noms = []
    profondeur = 0
    for k, t in enumerate(decl):
        if t in ("(", "[", "{"):
            profondeur += 1
        elif t in (")", "]", "}"):
            profondeur -= 1
        elif t == "," and profondeur == 0 and k + 1 < len(decl) and re.match(r"[A-Za-z_]", decl[k + 1]):
            suite = decl[k + 2] if k + 2 < len(decl) else ";"
            if suite in ("=", "{", "(", "[", ",", ";"):
                noms.append(decl[k + 1])
    return noms


# --- The batches of a build folder ---------------------------------------------------------

RACINE = Path(__file__).resolve().parents[2]

# Names two files of the WebDAV code still both define, until that code has its
# own floor: (folder, name) -> the files. An entry that no longer matches what
# the folder holds is itself reported, so that it goes with them.
EN_ATTENTE = {}

def lots(construction):
    """Each generated batch of the build folder, with the members it includes."""
    resultat = {}
    for lot in sorted(Path(construction).glob("**/lots/*/*.cpp")):
        membres = []
        for ligne in lot.read_text().splitlines():
            m = re.match(r'#include "(.*)"', ligne)
            if m:
                membres.append((lot.parent / m.group(1)).resolve())
        if membres:
            resultat[lot.resolve()] = membres
    return resultat


def rencontres(lots_):
    """Faults of the first kind: (folder, name, files that define it). The files
    of a whole folder are compared, not only those of one batch: where a
    folder's batches begin and end moves with every file added, and with the
    batch size."""
    dossiers = {}
    for lot, membres in lots_.items():
        for membre in membres:
            dossiers.setdefault((lot.parent, membre.parent), set()).add(membre)
    fautes = []
    attendues = set()
    for (_, dossier), membres in sorted(dossiers.items()):
        par_nom = {}
        for membre in sorted(membres):
            cibles = {}
            try:
                noms = noms_locaux(membre.read_text(), cibles)
            except ValueError as e:
                fautes.append((dossier, None, [membre, str(e)]))
                continue
            for nom in noms:
                par_nom.setdefault(nom, []).append((membre, cibles.get(nom)))
        relatif = str(dossier.relative_to(RACINE)) if dossier.is_relative_to(RACINE) else str(dossier)
        for nom, definitions in sorted(par_nom.items()):
            ou = [m for m, _ in definitions]
            if len(ou) < 2:
                continue
            # The same using-declaration in several files brings one name in.
            cibles = {c for _, c in definitions}
            if len(cibles) == 1 and None not in cibles:
                continue
            if EN_ATTENTE.get((relatif, nom)) == {m.name for m in ou}:
                attendues.add((relatif, nom))
                continue
            fautes.append((dossier, nom, ou))
    return fautes, set(EN_ATTENTE) - attendues


def _commande_seule(entree, membre, dependances):
    """The batch's compile line, turned into a syntax check of one member that
    writes the files it read to `dependances`."""
    args = entree["arguments"] if "arguments" in entree else shlex.split(entree["command"])
    sortie = []
    sauter = False
    for a in args:
        if sauter:
            sauter = False
            continue
        if a in ("-o", "-c", "-MF", "-MT", "-MQ"):
            sauter = True
            continue
        if a in ("-MD", "-MMD") or a == entree["file"]:
            continue
        sortie.append(a)
    if sortie and os.path.basename(sortie[0]) in ("ccache", "sccache"):
        sortie = sortie[1:]
    return sortie + ["-fsyntax-only", "-MD", "-MF", str(dependances), str(membre)]


class Empreintes:
    """Content hashes of files, each file read once."""

    def __init__(self):
        self._connues = {}

    def __call__(self, chemin):
        if chemin not in self._connues:
            try:
                self._connues[chemin] = hashlib.sha256(Path(chemin).read_bytes()).hexdigest()
            except OSError:
                self._connues[chemin] = None
        return self._connues[chemin]


def _lire_dependances(fichier):
    texte = Path(fichier).read_text().replace("\\\n", " ")
    _, _, liste = texte.partition(":")
    return liste.split()


def seuls(construction, lots_, travaux):
    """Faults of the second kind: (member, compiler output) for each member that
    does not compile on its own includes. The first member of a batch is left
    out: nothing comes before it in its batch. A member that compiled alone is
    not compiled again until its command or a file it read changes."""
    entrees = json.loads((Path(construction) / "compile_commands.json").read_text())
    par_fichier = {str(Path(e["directory"], e["file"]).resolve()): e for e in entrees}
    dossier = Path(construction).resolve() / "lots" / "verification"
    dossier.mkdir(parents=True, exist_ok=True)
    memoire = dossier / "reussites.json"
    try:
        reussites = json.loads(memoire.read_text())
    except (OSError, ValueError):
        reussites = {}
    empreinte = Empreintes()
    a_faire = []
    for lot, membres in lots_.items():
        entree = par_fichier.get(str(lot))
        if entree is None:
            continue
        for rang, membre in enumerate(membres[1:]):
            deps = dossier / f"{lot.stem}_{rang + 1}.d"
            commande = _commande_seule(entree, membre, deps)
            cle = hashlib.sha256("\0".join(commande).encode()).hexdigest()
            connu = reussites.get(str(membre))
            if connu and connu["commande"] == cle and all(
                    empreinte(f) == h for f, h in connu["fichiers"].items()):
                continue
            a_faire.append((commande, entree["directory"], membre, deps, cle))

    def compiler(travail):
        commande, repertoire, membre, deps, cle = travail
        r = subprocess.run(commande, cwd=repertoire, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        return travail, r.returncode, r.stdout

    fautes = []
    with concurrent.futures.ThreadPoolExecutor(max_workers=travaux) as pool:
        for (commande, repertoire, membre, deps, cle), code, sortie in pool.map(compiler, a_faire):
            reussites.pop(str(membre), None)
            if code != 0:
                fautes.append((membre, sortie))
                continue
            fichiers = [str(Path(repertoire, f).resolve()) for f in _lire_dependances(deps)]
            reussites[str(membre)] = {"commande": cle, "fichiers": {f: empreinte(f) for f in fichiers}}
    provisoire = memoire.with_suffix(".tmp")
    provisoire.write_text(json.dumps(reussites))
    provisoire.replace(memoire)
    return fautes, len(a_faire)


def main():
    p = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    p.add_argument("construction")
    p.add_argument("--noms-seulement", action="store_true", help="only the file-local names")
    p.add_argument("--travaux", type=int, default=len(os.sched_getaffinity(0)))
    a = p.parse_args()
    a.construction = Path(a.construction).resolve()
    lots_ = lots(a.construction)
    if not lots_:
        print(f"aucun lot dans {a.construction}")
        return 1
    echec = False
    fautes, perimees = rencontres(lots_)
    for dossier, nom, ou in fautes:
        echec = True
        if nom is None:
            print(f"{ou[0]} : {ou[1]}")
            continue
        print(f"« {nom} » est un nom local de plusieurs fichiers de {dossier} : " + ", ".join(m.name for m in ou))
    for dossier, nom in sorted(perimees):
        echec = True
        print(f"EN_ATTENTE : ({dossier}, {nom}) ne correspond plus au dossier, à retirer")
    if not a.noms_seulement:
        fautes, compiles = seuls(a.construction, lots_, a.travaux)
        for membre, sortie in fautes:
            echec = True
            print(f"{membre} ne se compile pas seul :\n{sortie}")
        print(f"{compiles} fichiers compilés seuls")
    return 1 if echec else 0


if __name__ == "__main__":
    sys.exit(main())
