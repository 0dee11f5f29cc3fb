#!/usr/bin/env python3
"""Cases of the batch check: the file-local names it reads from a source, and
the two faults it reports on a batch of small files."""

import json
import shutil
import sys
import tempfile
import unittest
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
import verifier_lots as v  # noqa: E402

# (what the source shows, the source, the file-local names read from it)
NOMS = [
    ("unnamed namespace", "namespace a {\nnamespace {\nint f(int x) { return x; }\n}\n}", {"f"}),
    ("template with a defaulted parameter",
     "namespace {\ntemplate <typename T = void>\nR<T> echec(V t) {\n  return u(t);\n}\nint g() { return 1; }\n}",
     {"echec", "g"}),
    ("default argument, then another helper",
     "namespace {\nint f(int a = 1) { return a; }\nint g() { return 2; }\n}", {"f", "g"}),
    ("static function, not a static member",
     "namespace a {\nstatic int f() { return 0; }\nstruct S { static int g(); };\n}", {"f"}),
    ("definitions of what a header declares", "namespace a {\nvoid A::f() {}\nint g(int x) { return x; }\n}", set()),
    ("namespace-scope constants, not inline ones",
     "namespace a {\nconstexpr int N = 3;\nconst std::string nom = \"x\";\ninline constexpr int M = 4;\n}",
     {"N", "nom"}),
    ("several declarators", "namespace {\nconst std::string K1 = c('1'), K2 = c('2');\nstd::map<int, S> m;\n}",
     {"K1", "K2", "m"}),
    ("a function named in capitals", "namespace {\nstd::mutex& VERROU() { return *m; }\n}", {"VERROU"}),
    ("alias, using-directive, using-declaration",
     "namespace {\nusing namespace std::literals;\nusing G = E::Genre;\nusing essais::alice;\nint h() { return 0; }\n}",
     {"G", "alice", "h"}),
    ("constructor with initialisers, then a helper",
     "namespace a {\nA::A() : x{1}, y(2) { z = 3; }\nnamespace {\nint f() { return 0; }\n}\n}", {"f"}),
    ("assignment operator, then a helper",
     "namespace a {\nA& A::operator=(A&& o) noexcept { return *this; }\nnamespace {\nint f() { return 0; }\n}\n}",
     {"f"}),
    ("operators of file-local types", "namespace {\nbool operator==(const X& a, const X& b) { return a.n == b.n; }\n}",
     {"operator=="}),
    ("lambda initialiser", "namespace {\nauto f = [](int x) { return x + 1; };\nint g() { return 0; }\n}",
     {"f", "g"}),
    ("test macros", "namespace {\nTEST(Suite, Cas) { EXPECT_EQ(1, 1); }\nint g() { return 0; }\n}", {"g"}),
    ("macros still defined", "#define A 1\n#define B(x) (x)\n#undef A\nint f();", {"B"}),
    ("literals and comments",
     "namespace {\n// int faux() {}\nconst char* t = \"} namespace {\";\nconst char* r = R\"x(\"} namespace {)x\";\n"
     "char c = '}';\nint g() { return 0; }\n}",
     {"t", "r", "c", "g"}),
]


class Noms(unittest.TestCase):
    def test_noms_locaux(self):
        for quoi, source, attendus in NOMS:
            with self.subTest(quoi):
                self.assertEqual(v.noms_locaux(source), attendus)

    def test_declaration_illisible(self):
        with self.assertRaises(ValueError):
            v.noms_locaux("namespace {\nint x = 1\nnamespace b {}\n}")


class Lots(unittest.TestCase):
    """A batch of two files in a folder of its own, and its compile line."""

    def setUp(self):
        self.racine = Path(tempfile.mkdtemp())
        self.addCleanup(shutil.rmtree, self.racine)
        (self.racine / "src").mkdir()
        self.lot = self.racine / "lots" / "cible" / "src_1.cpp"
        self.lot.parent.mkdir(parents=True)

    def lot_de(self, **fichiers):
        membres = []
        for nom, texte in fichiers.items():
            chemin = self.racine / "src" / f"{nom}.cpp"
            chemin.write_text(texte)
            membres.append(chemin)
        self.lot.write_text("".join(f'#include "../../src/{m.name}"\n' for m in membres))
        entree = {"directory": str(self.racine), "file": str(self.lot),
                  "command": f"g++ -std=c++20 -o lot.o -c {self.lot}"}
        (self.racine / "compile_commands.json").write_text(json.dumps([entree]))
        return {self.lot.resolve(): [m.resolve() for m in membres]}

    def test_declaration_using(self):
        meme = "namespace {\nusing essais::lire;\n}\n"
        for quoi, b, fautes_attendues in [
            ("the same using-declaration twice", meme, []),
            ("a using-declaration and a helper of the same name",
             "namespace {\nstd::string lire(const std::string& c) { return c; }\n}\n", ["lire"]),
        ]:
            with self.subTest(quoi):
                fautes, _ = v.rencontres(self.lot_de(a=meme, b=b))
                self.assertEqual([nom for _, nom, _ in fautes], fautes_attendues)

    def test_meme_nom_local(self):
        lots = self.lot_de(a="namespace {\nint echec(int e) { return e; }\n}\n",
                           b="namespace {\nint echec(const char* t) { return *t; }\n}\n",
                           c="namespace {\nint autre() { return 0; }\n}\n")
        fautes, _ = v.rencontres(lots)
        self.assertEqual([(nom, [m.name for m in ou]) for _, nom, ou in fautes], [("echec", ["a.cpp", "b.cpp"])])

    def test_include_du_voisin(self):
        lots = self.lot_de(a="#include <string>\nstd::string f() { return {}; }\n",
                           b="std::string g() { return \"b\"; }\n")
        fautes, compiles = v.seuls(self.racine, lots, 2)
        self.assertEqual([m.name for m, _ in fautes], ["b.cpp"])
        self.assertEqual(compiles, 1)

    def test_reussite_gardee_jusqu_au_changement(self):
        lots = self.lot_de(a="#include <string>\n", b="#include <string>\nstd::string g() { return \"b\"; }\n")
        self.assertEqual(v.seuls(self.racine, lots, 2), ([], 1))
        self.assertEqual(v.seuls(self.racine, lots, 2), ([], 0))
        (self.racine / "src" / "b.cpp").write_text("std::string g() { return \"b\"; }\n")
        fautes, compiles = v.seuls(self.racine, lots, 2)
        self.assertEqual(([m.name for m, _ in fautes], compiles), (["b.cpp"], 1))


if __name__ == "__main__":
    unittest.main()
