#!/usr/bin/env python3
"""Cases of the floor check on a small tree of its own: each wrong change is caught, the clean tree passes."""

import os
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import verifier_etages as v  # noqa: E402

# folder, library, may include, entry files, entry files may include besides, tolerated pairs
ETAGES = [
    ("commun", "velto_noyau", "", "", "", ""),
    ("mail", "velto_noyau", "commun", "", "", ""),
    ("mail/imap", "velto_noyau", "commun mail", "", "", ""),
    ("vue", "velto_gui", "commun", "", "", ""),
    ("shell", "velto_noyau", "commun mail", "main.cpp", "vue", "a:b"),
]
FICHIERS = {
    "commun/texte.hpp": "#pragma once\n#include <string>\n",
    "commun/texte.cpp": '#include "commun/texte.hpp"\n',
    "mail/erreurs.hpp": '#include "commun/texte.hpp"\n',
    "mail/imap/imap.cpp": '#include "mail/erreurs.hpp"\n#include "imap.hpp"\n',
    "mail/imap/imap.hpp": "#pragma once\n",
    "vue/fenetre.cpp": "#include <gtk/gtk.h>\n",
    "shell/a.cpp": '#include "shell/b.hpp"\n',
    "shell/a.hpp": "#pragma once\n",
    "shell/b.cpp": '#include "shell/a.hpp"\n#include "mail/erreurs.hpp"\n',
    "shell/b.hpp": "#pragma once\n",
    "shell/main.cpp": '#include "vue/fenetre.hpp"\n',
    "vue/fenetre.hpp": "#pragma once\n",
}

# What is changed from the clean tree, and a piece of the fault it must give.
CAS = [
    ("a subsystem includes the shell", {"mail/erreurs.hpp": '#include "shell/a.hpp"\n'},
     None, "mail/erreurs.hpp inclut shell/a.hpp : shell n’est pas"),
    ("the same through angle brackets", {"mail/erreurs.hpp": "#include <shell/a.hpp>\n"},
     None, "shell n’est pas dans ce que mail peut inclure"),
    ("the same by a path beside the file", {"mail/erreurs.hpp": '#include "../shell/a.hpp"\n'},
     None, "shell n’est pas dans ce que mail peut inclure"),
    ("naming a floor does not open its rooms", {"shell/b.cpp": '#include "mail/imap/imap.hpp"\n'},
     None, "mail/imap n’est pas dans ce que shell peut inclure"),
    ("only the entry file may include what the entry may", {"shell/b.cpp": '#include "vue/fenetre.hpp"\n'},
     None, "vue n’est pas dans ce que shell peut inclure"),
    ("GTK outside the window library", {"mail/erreurs.hpp": "#include <gtk/gtk.h>\n"},
     None, "seul velto_gui voit GTK"),
    ("two files of a folder that include each other", {"mail/imap/imap.hpp": '#include "mail/imap/autre.hpp"\n',
                                                       "mail/imap/autre.cpp": '#include "imap.hpp"\n',
                                                       "mail/imap/autre.hpp": "#pragma once\n"},
     None, "src/mail/imap/ : autre et imap s’incluent l’un l’autre"),
    ("a tolerated pair split since", {"shell/b.cpp": '#include "mail/erreurs.hpp"\n'},
     None, "a et b ne s’incluent plus l’un l’autre"),
    ("a folder that no build file names", {"cloud/envoi.cpp": '#include "commun/texte.hpp"\n'},
     None, "src/cloud/ n’est l’étage d’aucun velto_etage"),
    ("a floor that names no floor", {}, {"mail": ("mail", "velto_noyau", "commun comun", "", "", "")},
     "l’étage mail nomme comun"),
    ("floors that include each other", {}, {"commun": ("commun", "velto_noyau", "mail", "", "", "")},
     "les étages s’incluent en rond : commun -> mail -> commun"),
]


class Arbre:
    """The clean tree in a temporary folder, with CHANGES written over it."""

    def __init__(self, changements=None, etages=None):
        self.dossier = tempfile.TemporaryDirectory()
        self.racine = self.dossier.name
        for chemin, texte in {**FICHIERS, **(changements or {})}.items():
            os.makedirs(os.path.join(self.racine, "src", os.path.dirname(chemin)), exist_ok=True)
            with open(os.path.join(self.racine, "src", chemin), "w", encoding="utf-8") as f:
                f.write(texte)
        lignes = [(etages or {}).get(e[0], e) for e in ETAGES]
        self.etages = os.path.join(self.racine, "etages.txt")
        with open(self.etages, "w", encoding="utf-8") as f:
            f.write("".join("\t".join(e) + "\n" for e in lignes))
        with open(os.path.join(self.racine, "README.md"), "w", encoding="utf-8") as f:
            f.write(f"# Projet\n\n{v.DEBUT_TABLEAU}\n{v.tableau(v.lire_etages(self.etages))}\n{v.FIN_TABLEAU}\n\n## Tests\n")

    def fautes(self):
        return v.verifier(self.racine, v.lire_etages(self.etages))


class VerifierEtages(unittest.TestCase):
    def arbre(self, changements=None, etages=None):
        arbre = Arbre(changements, etages)
        self.addCleanup(arbre.dossier.cleanup)
        return arbre

    def test_arbre_propre(self):
        self.assertEqual(self.arbre().fautes(), [])

    def test_chaque_faute_est_vue(self):
        for nom, changements, etages, attendu in CAS:
            with self.subTest(nom):
                fautes = self.arbre(changements, etages).fautes()
                self.assertTrue(any(attendu in f for f in fautes), fautes)

    def test_readme(self):
        arbre = self.arbre()
        chemin = os.path.join(arbre.racine, "README.md")
        with open(chemin, encoding="utf-8") as f:
            texte = f.read()
        with open(chemin, "w", encoding="utf-8") as f:
            f.write(texte.replace("| `mail` | `velto_noyau` | `commun` |", "| `mail` | `velto_noyau` | `commun`, `shell` |"))
        self.assertTrue(any("ne dit plus" in f for f in arbre.fautes()))
        # The rewrite puts back what the build files say, and leaves the rest of the README.
        sys.argv = ["verifier_etages.py", arbre.racine, arbre.etages, "--readme"]
        v.main()
        self.assertEqual(arbre.fautes(), [])
        with open(chemin, encoding="utf-8") as f:
            self.assertEqual(f.read(), texte)


if __name__ == "__main__":
    unittest.main()
