// Browsing and editing an offline folder: paths kept inside the pair, names,
// free names, and the five commands as the interface calls them.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <set>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "aide/aide_repartiteur.hpp"
#include "aide/services/aide.hpp"
#include "aide/hors_connexion/aide_hors_connexion.hpp"
#include "aide/hors_connexion/aide_local.hpp"
#include "commun/fichiers.hpp"
#include "hors_connexion/commandes_hors_connexion.hpp"
#include "hors_connexion/etat.hpp"
#include "hors_connexion/parcours.hpp"
#include "hors_connexion/sous_racine.hpp"
#include "socle/commandes.hpp"

namespace velto::hors_connexion::essais {
namespace {

// The two refusals shared by the path tests, compared whole: INTROUVABLE when nothing stands at
// the path, DEHORS when the path is refused or leads out of the folder.
const std::string INTROUVABLE = "Cet élément est introuvable sur ce PC.";
const std::string DEHORS(TEXTE_HORS_DU_DOSSIER);

// Each test starts with an account connected, the commands registered and one pair, "p1", whose
// local side is racine/Projets. The tests then mostly call the commands by name and compare texts,
// so they check argument reading, path checks and error wording together.
class Parcours : public AvecDonnees {
 protected:
  void SetUp() override {
    AvecDonnees::SetUp();
    // The command table outlives a test, so it is emptied before registering here and again in
    // TearDown.
    socle::oublier_commandes_pour_essais();
    enregistrer_commandes_hors_connexion();
    // The account comes before the pair: the pair is saved under Alice's key, and the commands
    // answer with an error when no account is connected.
    connecter(ALICE, "secret");
    dossier = racine / "Projets";
    fs::create_directories(dossier);
    Paire p;
    p.id = "p1";
    p.distant = "/Documents/Projets";
    p.local = dossier.string();
    ASSERT_TRUE(enregistrer_paire(donnees, CLE_ALICE, p));
  }
  void TearDown() override {
    // A test's hook captures its local variables by reference. Clearing it here, even after an
    // ASSERT has cut the test short, keeps a later drop from calling a lambda whose captures are
    // gone.
    crochet_avant_renommage_pour_essais({});
    socle::oublier_commandes_pour_essais();
    AvecDonnees::TearDown();
  }
  // Holds just the two keys shared by all the commands that take JSON; a test that creates a
  // folder adds "nom" to the result.
  static Json cible(std::string relatif, std::string id = "p1") {
    return Json{{"id", std::move(id)}, {"relatif", std::move(relatif)}};
  }
  // A drop as the interface sends it: the description percent-encoded in its header.
  static socle::ReponseCommande deposer(const std::optional<std::string>& entete, socle::Charge corps) {
    // The charge is either raw octets or a JSON array of numbers. A nullopt header is left out of
    // the call altogether, which is how the test of a missing description is made.
    socle::Appel a{.nom = "hors_connexion_ecrire", .charge = std::move(corps)};
    if (entete) a.entetes.emplace_back("X-Velto-Depot", *entete);
    return velto::essais::appeler(std::move(a));
  }
  static socle::ReponseCommande deposer(const std::string& relatif, const std::string& nom, std::string octets) {
    const Json d{{"id", "p1"}, {"relatif", relatif}, {"nom", nom}};
    return deposer(velto::essais::encoder_pourcent(ecrire_json(d)), socle::Octets{std::move(octets)});
  }
  // The reply's JSON, or its error text.
  static std::string texte(const socle::ReponseCommande& r) {
    // Folds the three outcomes into one string that keeps them apart: an error comes out bare, a
    // JSON string keeps its quotes, and raw bytes get a prefix. Expecting "\"a.txt\"" therefore
    // also proves success, and expecting a bare sentence proves failure.
    if (!r) return r.error();
    if (auto* j = std::get_if<Json>(&*r)) return ecrire_json(*j);
    return "octets: " + std::get<socle::Octets>(*r).donnees;
  }
  // Lists everything in the folder, hidden and temporary names included, so comparing the whole
  // set also shows that no temporary file stayed behind.
  std::set<std::string> noms(const fs::path& d) const {
    std::set<std::string> r;
    for (const auto& e : fs::directory_iterator(d)) r.insert(e.path().filename().string());
    return r;
  }
  fs::path dossier;
};

TEST_F(Parcours, CheminsRelatifsRestentDansLeDossier) {
  ecrire(dossier / "sous" / "f.txt", "f");
  fs::create_directories(racine / "dehors");
  ecrire(racine / "dehors" / "y", "y");
  // A sibling whose name begins with the folder's: only a component-wise
  // comparison tells it apart.
  fs::create_directories(racine / "Projets2");
  // Four links: one out of the folder, one to the sibling with the similar name, one that stays
  // inside, and one that leads to the root itself. The first two must be refused, the others
  // followed.
  fs::create_symlink(racine / "dehors", dossier / "lien-dehors");
  fs::create_symlink(racine / "Projets2", dossier / "lien-voisin");
  fs::create_symlink("sous", dossier / "lien-dedans");
  fs::create_symlink(dossier, racine / "lien-racine");
  // Expected paths are built on the canonical folder because the function returns paths with their
  // links resolved, even when the root is given through a link.
  const fs::path canon = fs::canonical(dossier);
  // An empty path means the folder itself, and extra slashes are ignored. "..", ".", a backslash
  // or a colon is refused from the text alone: "sous/../f.txt" would stay inside and names nothing
  // that exists, yet gives DEHORS, not INTROUVABLE. The NUL case passes its length, 10 + 1 + 4 =
  // 15, since the literal would otherwise stop at the NUL and name the existing sous/f.txt.
  struct Cas {
    fs::path racine;
    std::string relatif;
    std::string attendu;  // a path under the canonical folder, or an error text
  } cas[] = {
      {dossier, "", canon.string()},
      {dossier, "//sous///f.txt", (canon / "sous/f.txt").string()},
      {dossier, "lien-dedans/f.txt", (canon / "sous/f.txt").string()},
      {racine / "lien-racine", "sous", (canon / "sous").string()},
      {dossier, "../x", DEHORS},
      {dossier, "sous/../f.txt", DEHORS},
      {dossier, ".", DEHORS},
      {dossier, "sous\\f.txt", DEHORS},
      {dossier, "c:f.txt", DEHORS},
      {dossier, "lien-dehors", DEHORS},
      {dossier, "lien-dehors/y", DEHORS},
      {dossier, "lien-voisin", DEHORS},
      {dossier, "absent", INTROUVABLE},
      {dossier, std::string("sous/f.txt\0.exe", 15), INTROUVABLE},
      {racine / "absent", "", INTROUVABLE},
  };
  for (const auto& c : cas) {
    auto r = resoudre_chemin_relatif(c.racine, c.relatif);
    EXPECT_EQ(r ? r->string() : r.error(), c.attendu) << c.racine << " " << c.relatif;
  }
}

TEST_F(Parcours, LienVersLExterieurRefuseParChaqueCommande) {
  fs::create_directories(racine / "dehors");
  ecrire(racine / "dehors" / "secret.txt", "s");
  fs::create_symlink(racine / "dehors", dossier / "lien");
  // The paths cover a link to the outside, a file behind that link, a climb with "..",
  // backslashes, and a drive-like colon. All five commands must give the same refusal for each.
  for (const std::string relatif : {"lien", "lien/secret.txt", "../dehors", "a\\..\\..", "c:"}) {
    for (const char* commande : {"hors_connexion_lister", "hors_connexion_lire", "hors_connexion_ouvrir_fichier"})
      EXPECT_EQ(texte(velto::essais::appeler(commande, cible(relatif))), DEHORS) << commande << " " << relatif;
    // Creating and dropping also need a name, and a valid one is given so that the path alone can
    // cause the refusal.
    Json creer = cible(relatif);
    creer["nom"] = "Nouveau";
    EXPECT_EQ(texte(velto::essais::appeler("hors_connexion_creer_dossier", creer)), DEHORS) << relatif;
    EXPECT_EQ(texte(deposer(relatif, "x.txt", "x")), DEHORS) << relatif;
  }
  // The error text alone would not show that nothing was written before it; the outside folder
  // must still hold its single file.
  EXPECT_EQ(noms(racine / "dehors"), std::set<std::string>{"secret.txt"});
}

TEST_F(Parcours, PaireEtCompte) {
  EXPECT_EQ(texte(velto::essais::appeler("hors_connexion_lister", cible("", "autre"))), "Ce dossier n’est plus suivi.");
  EXPECT_EQ(trouver_paire("p1"), dossier.string());
  // Without the account entry nobody is connected, and that answer now comes even though the pair
  // "p1" was saved.
  magasin->effacer("account");
  for (const char* commande : {"hors_connexion_lister", "hors_connexion_lire", "hors_connexion_ouvrir_fichier"})
    EXPECT_EQ(texte(velto::essais::appeler(commande, cible(""))), "Aucun compte n’est connecté.") << commande;
  EXPECT_EQ(texte(deposer("", "x.txt", "x")), "Aucun compte n’est connecté.");
  // The account is still absent here, yet the missing argument is what gets reported: arguments
  // are read before the account is looked up.
  auto manque = velto::essais::appeler("hors_connexion_lister", Json{{"id", "p1"}});
  ASSERT_FALSE(manque);
  EXPECT_TRUE(manque.error().starts_with("invalid args `relatif` for command `hors_connexion_lister`")) << manque.error();
}

// Spaces, tabs and no-break spaces are trimmed from both ends before the checks, and the error
// quotes the trimmed name, so three spaces give empty quotes. Reserved device names are refused in
// any case and with an extension, as "Con.txt" shows; a final dot is refused too.
TEST(NomsDeFichier, VerifierNomFichier) {
  struct Cas {
    std::string nom, attendu;
  } cas[] = {
      {" \trapport.pdf \u00a0", "rapport.pdf"},
      {"été.txt", "été.txt"},
      {"aux", "« aux » ne peut pas servir de nom de fichier sur ce PC."},
      {" Con.txt ", "« Con.txt » ne peut pas servir de nom de fichier sur ce PC."},
      {"a:b", "« a:b » ne peut pas servir de nom de fichier sur ce PC."},
      {"fin.", "« fin. » ne peut pas servir de nom de fichier sur ce PC."},
      {"..", "« .. » ne peut pas servir de nom de fichier sur ce PC."},
      {"   ", "«  » ne peut pas servir de nom de fichier sur ce PC."},
  };
  for (const auto& c : cas) {
    auto r = verifier_nom_fichier(c.nom);
    EXPECT_EQ(r ? *r : r.error(), c.attendu) << c.nom;
  }
}

TEST(NomsDeFichier, CheminLibre) {
  // 251 + 4 = 255 bytes, the usual limit for one name on Linux. Adding " (2)" needs 4 more, so the
  // stem is cut to 247: 247 + 4 + 4 = 255.
  const std::string long_nom = std::string(251, 'n') + ".txt";
  // Numbering starts at 2 and takes the first gap, so with "(3)" present the answer is "(2)". The
  // number goes before the last extension only, and the leading dot of ".bashrc" does not start an
  // extension. A folder takes up a name just as a file does.
  struct Cas {
    std::vector<std::string> presents;  // "lien>" makes a dangling link
    std::string nom, attendu;
  } cas[] = {
      {{}, "rapport.pdf", "rapport.pdf"},
      {{"rapport.pdf", "rapport (2).pdf"}, "rapport.pdf", "rapport (3).pdf"},
      {{"rapport.pdf", "rapport (3).pdf"}, "rapport.pdf", "rapport (2).pdf"},
      {{".bashrc"}, ".bashrc", ".bashrc (2)"},
      {{"archive.tar.gz"}, "archive.tar.gz", "archive.tar (2).gz"},
      {{"Nouveau/"}, "Nouveau", "Nouveau (2)"},
      {{"lien>"}, "lien", "lien (2)"},
      {{long_nom}, long_nom, std::string(247, 'n') + " (2).txt"},
  };
  for (const auto& c : cas) {
    // A new folder for each case, so that the names of one case never occupy those of the next.
    velto::essais::DossierTemporaire t;
    for (const auto& p : c.presents) {
      if (p.ends_with('/'))
        fs::create_directory(t / p);
      else if (p.ends_with('>'))
        fs::create_symlink("absent", t / p.substr(0, p.size() - 1));
      else
        ecrire(t / p, "");
    }
    auto r = chemin_libre(t.chemin(), c.nom);
    ASSERT_TRUE(r) << c.nom;
    EXPECT_EQ(*r, t / c.attendu) << c.nom;
  }
}

TEST_F(Parcours, ListeTrieeSansNomsCaches) {
  // Folders come first whatever their letter, then names in lower-case order. Hidden files, office
  // lock files, temporary files and the PC-side trash folder are left out.
  struct Cas {
    std::vector<std::string> entrees;  // "/" ends a folder; "nom>cible" is a link
    std::vector<std::string> attendus;
  } cas[] = {
      {{"A.txt", "b/"}, {"b", "A.txt"}},
      {{"B.txt", "a.txt"}, {"a.txt", "B.txt"}},
      // Unicode lower-casing, then bytes: "éa" < "éb", though "Éb" < "éa" as bytes.
      {{"Éb", "éa"}, {"éa", "Éb"}},
      {{".cache", "~$r.docx", "Thumbs.db", "x.tmp", ".veltosuite-corbeille/", ".directory", "vu.txt"}, {"vu.txt"}},
      {{"d/", "lien>d"}, {"d", "lien"}},
  };
  int n = 0;
  for (const auto& c : cas) {
    const std::string sous = fmt::format("cas{}", n++);
    // A case made of plain files has no step of its own to create its folder: ecrire makes the
    // parents it needs.
    for (const auto& e : c.entrees) {
      if (e.ends_with('/'))
        fs::create_directories(dossier / sous / e);
      else if (auto p = e.find('>'); p != std::string::npos)
        fs::create_symlink(e.substr(p + 1), dossier / sous / e.substr(0, p));
      else
        ecrire(dossier / sous / e, "x");
    }
    auto r = velto::essais::appeler("hors_connexion_lister", cible(sous));
    ASSERT_TRUE(r) << r.error();
    std::vector<std::string> vus;
    for (const auto& ligne : std::get<Json>(*r)) vus.push_back(ligne["nom"].get<std::string>());
    EXPECT_EQ(vus, c.attendus) << sous;
  }
}

// A link is described by itself: not a folder, size 7 for the length of its target text "dossier",
// and its own date. A time before 1970 is shown as 0, a folder's size is 0, and a byte that is not
// valid UTF-8 becomes U+FFFD so that the reply stays valid JSON.
TEST_F(Parcours, LigneDeListe) {
  fs::create_directories(dossier / "dossier");
  dater_ms(dossier / "dossier", 1'700'000'000'123);
  ecrire(dossier / "f.bin", "12345", 1'600'000'000'999);
  ecrire(dossier / "vieux", "", -5'000);
  ecrire(dossier / "\xff.txt", "ab", 0);
  fs::create_symlink("dossier", dossier / "lien");
  // This dates the link and not its target: the folder must still show 1700000000123 in the list.
  dater_ms(dossier / "lien", 2'000);
  EXPECT_EQ(texte(velto::essais::appeler("hors_connexion_lister", cible("/"))),
            "[{\"nom\":\"dossier\",\"dossier\":true,\"taille\":0,\"modifie\":1700000000123},"
            "{\"nom\":\"f.bin\",\"dossier\":false,\"taille\":5,\"modifie\":1600000000999},"
            "{\"nom\":\"lien\",\"dossier\":false,\"taille\":7,\"modifie\":2000},"
            "{\"nom\":\"vieux\",\"dossier\":false,\"taille\":0,\"modifie\":0},"
            "{\"nom\":\"\uFFFD.txt\",\"dossier\":false,\"taille\":2,\"modifie\":0}]");
  EXPECT_EQ(texte(velto::essais::appeler("hors_connexion_lister", cible("f.bin"))),
            "Lecture du dossier impossible : n’est pas un dossier");
}

TEST_F(Parcours, ApercuEnOctetsBruts) {
  // A NUL, a byte invalid in UTF-8, a CR LF and a pair of braces: any pass through text or JSON
  // would alter them. The length is given because the literal starts with a NUL.
  const std::string octets("\0\xff\r\n{}", 6);
  ecrire(dossier / "a.bin", octets);
  fs::create_directories(dossier / "d");
  // ftruncate sets the size without writing the content. The exact limit is accepted and one byte
  // more is refused, which fixes the comparison as inclusive.
  for (auto [nom, taille] : {std::pair{"limite", APERCU_OCTETS_MAX}, std::pair{"trop", APERCU_OCTETS_MAX + 1}}) {
    Descripteur fd(::open((dossier / nom).c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600));
    ASSERT_EQ(::ftruncate(fd.get(), off_t(taille)), 0);
  }
  auto r = velto::essais::appeler("hors_connexion_lire", cible("a.bin"));
  ASSERT_TRUE(r) << r.error();
  // The reply has to be raw octets; a JSON answer would also count as success, so the type is
  // checked before the content.
  ASSERT_TRUE(std::holds_alternative<socle::Octets>(*r));
  EXPECT_EQ(std::get<socle::Octets>(*r).donnees, octets);
  auto limite = velto::essais::appeler("hors_connexion_lire", cible("limite"));
  ASSERT_TRUE(limite) << limite.error();
  EXPECT_EQ(std::get<socle::Octets>(*limite).donnees.size(), APERCU_OCTETS_MAX);
  EXPECT_EQ(texte(velto::essais::appeler("hors_connexion_lire", cible("trop"))),
            "Ce fichier est trop lourd pour un aperçu : ouvrez-le avec le logiciel du poste.");
  EXPECT_EQ(texte(velto::essais::appeler("hors_connexion_lire", cible("d"))), "Lecture impossible : est un dossier");
}

TEST_F(Parcours, OuvrirFichierSaufProgrammes) {
  // A stand-in "gio" on PATH records what it is asked to open.
  const fs::path bin = racine / "bin", trace = racine / "gio.args";
  // Writes one argument per line, so the whole argument list can be compared, not merely the file
  // name.
  const std::string script = fmt::format("#!/bin/sh\nfor a; do echo \"$a\"; done > '{}'\n", trace.string());
  ASSERT_TRUE(ecrire_fichier_etat(bin / "gio", script));
  fs::permissions(bin / "gio", fs::perms::owner_all);
  velto::essais::Variable chemin("PATH", bin.string() + ":" + velto::essais::env("PATH"));
  ecrire(dossier / "prog.EXE", "MZ");
  ecrire(dossier / "note.txt", "n");
  // An innocent name over a program: the refusal has to look at the link's target, and at its
  // extension without regard to case.
  fs::create_symlink("prog.EXE", dossier / "doc.pdf");
  for (const char* relatif : {"prog.EXE", "doc.pdf"})
    EXPECT_EQ(texte(velto::essais::appeler("hors_connexion_ouvrir_fichier", cible(relatif))),
              "Un programme (.exe) ne s’ouvre pas d’ici.")
        << relatif;
  EXPECT_FALSE(fs::exists(trace));
  EXPECT_EQ(texte(velto::essais::appeler("hors_connexion_ouvrir_fichier", cible("note.txt"))), "null");
  // The trace is read right after the call, so this check relies on the command returning only
  // once gio has run. The address is built from the resolved path.
  EXPECT_EQ(lire_fichier(trace).value_or(""),
            fmt::format("open\n--\nfile://{}\n", (fs::canonical(dossier) / "note.txt").string()));
}

TEST_F(Parcours, DepotSansRemplacer) {
  ecrire(dossier / "rapport.pdf", "un");
  ecrire(dossier / "rapport (2).pdf", "deux");
  // "(2)" is already there, so the drop goes to "(3)", and the reply gives the name actually used,
  // which the caller cannot know beforehand.
  EXPECT_EQ(texte(deposer("", "rapport.pdf", "trois")), "\"rapport (3).pdf\"");
  EXPECT_EQ(texte(deposer("", "  aux  ", "x")), "« aux » ne peut pas servir de nom de fichier sur ce PC.");
  // A name percent-encoded in UTF-8, into a sub-folder; the body as an array of bytes.
  fs::create_directories(dossier / "sous");
  EXPECT_EQ(texte(deposer(velto::essais::encoder_pourcent(R"({"id":"p1","relatif":"sous","nom":" été.txt "})"),
                          Json::array({104, 105}))),
            "\"été.txt\"");
  // Past the longest name the temporary one is shortened, not refused.
  const std::string long_nom = std::string(250, 'n') + ".txt";
  EXPECT_EQ(texte(deposer("sous", long_nom, "l")), ecrire_json(Json(long_nom)));
  EXPECT_EQ(lire_fichier(dossier / "rapport (3).pdf").value_or(""), "trois");
  EXPECT_EQ(lire_fichier(dossier / "rapport.pdf").value_or(""), "un");
  EXPECT_EQ(lire_fichier(dossier / "sous" / "été.txt").value_or(""), "hi");
  // Exact sets: neither a temporary file nor anything from the refused "aux" may remain.
  EXPECT_EQ(noms(dossier), (std::set<std::string>{"rapport.pdf", "rapport (2).pdf", "rapport (3).pdf", "sous"}));
  EXPECT_EQ(noms(dossier / "sous"), (std::set<std::string>{"été.txt", long_nom}));
}

TEST_F(Parcours, DepotDontLeNomEstPrisEntreTemps) {
  ecrire(dossier / "a.txt", "premier");
  // Another program writes the name chosen just before the rename.
  crochet_avant_renommage_pour_essais([&](int d, const std::string& nom) {
    // The hook receives the open folder's descriptor and the name about to be used. Writing
    // through /proc/self/fd reaches that very folder. It acts on "a (2).txt" alone, so the next
    // attempt, "a (3).txt", meets no intruder.
    if (nom == "a (2).txt") ecrire(fs::path(fmt::format("/proc/self/fd/{}", d)) / nom, "intrus");
  });
  // The rename must fail on an existing name instead of replacing it, and the drop then tries
  // again with the next number.
  EXPECT_EQ(texte(deposer("", "a.txt", "depot")), "\"a (3).txt\"");
  EXPECT_EQ(lire_fichier(dossier / "a (2).txt").value_or(""), "intrus");
  EXPECT_EQ(lire_fichier(dossier / "a (3).txt").value_or(""), "depot");
}

TEST_F(Parcours, DepotsDuMemeNomEnMemeTemps) {
  // A second drop of the name runs whole while the first waits at its rename:
  // each keeps its own bytes and the first takes the next free name.
  bool dedans = false;
  std::string second;
  crochet_avant_renommage_pour_essais([&](int, const std::string&) {
    // The inner drop reaches the hook as well. exchange returns the old value: false the first
    // time, which lets the nested drop run, then true, which stops an endless recursion.
    if (std::exchange(dedans, true)) return;
    second = texte(deposer("", "depot.pdf", "deuxième"));
  });
  // The outer drop had chosen "depot.pdf"; the inner one took it during the hook, so the outer
  // rename fails and moves on to "(2)".
  EXPECT_EQ(texte(deposer("", "depot.pdf", "premier")), "\"depot (2).pdf\"");
  EXPECT_EQ(second, "\"depot.pdf\"");
  EXPECT_EQ(lire_fichier(dossier / "depot.pdf").value_or(""), "deuxième");
  EXPECT_EQ(lire_fichier(dossier / "depot (2).pdf").value_or(""), "premier");
  EXPECT_EQ(noms(dossier), (std::set<std::string>{"depot.pdf", "depot (2).pdf"}));
  // Removed before the threads start: they would all write to "dedans" at once without a lock.
  crochet_avant_renommage_pour_essais({});

  // Many at once from the blocking pool's threads.
  constexpr int N = 20;
  std::vector<std::thread> fils;
  // Sized in advance so that each thread writes only its own slot; the replies are read after
  // every thread has been joined.
  std::vector<std::string> reponses(N);
  for (int i = 0; i < N; ++i)
    fils.emplace_back([&, i] { reponses[i] = texte(deposer("", "lot.bin", fmt::format("octets {}", i))); });
  for (auto& f : fils) f.join();
  std::set<std::string> donnes;
  // Which thread gets which number is not fixed. What must hold is that the name in reply i
  // contains the bytes sent by thread i, and that no name is given twice.
  for (int i = 0; i < N; ++i) {
    auto nom = lire_json(reponses[i]);
    ASSERT_TRUE(nom && nom->is_string()) << reponses[i];
    donnes.insert(nom->get<std::string>());
    EXPECT_EQ(lire_fichier(dossier / nom->get<std::string>()).value_or(""), fmt::format("octets {}", i));
  }
  EXPECT_EQ(donnes.size(), std::size_t(N));
  // The 2 extra files are the "depot" ones from the first half; a leftover temporary file would
  // raise the count.
  EXPECT_EQ(noms(dossier).size(), std::size_t(N) + 2);
}

TEST_F(Parcours, DepotSansAucunNomLibre) {
  ecrire(dossier / "x.txt", "0");
  // With "x.txt" and the numbers 2 to COMPTEUR_LIBRE_MAX, the folder holds exactly
  // COMPTEUR_LIBRE_MAX files and every candidate name is taken.
  for (unsigned n = 2; n <= COMPTEUR_LIBRE_MAX; ++n) ecrire(dossier / fmt::format("x ({}).txt", n), "");
  EXPECT_EQ(texte(deposer("", "x.txt", "neuf")), "Aucun nom libre pour « x.txt » dans ce dossier.");
  // The last free name taken at the last moment: the same answer, no temporary file left.
  fs::remove(dossier / "x (9999).txt");
  // This hook fills whatever name is tried, so the single gap closes between the choice and the
  // rename.
  crochet_avant_renommage_pour_essais([&](int d, const std::string& nom) {
    ecrire(fs::path(fmt::format("/proc/self/fd/{}", d)) / nom, "intrus");
  });
  EXPECT_EQ(texte(deposer("", "x.txt", "neuf")), "Aucun nom libre pour « x.txt » dans ce dossier.");
  // One file removed, one intruder added: the count is back to the maximum only if the failed drop
  // cleaned up its temporary file.
  EXPECT_EQ(noms(dossier).size(), COMPTEUR_LIBRE_MAX);
  EXPECT_EQ(lire_fichier(dossier / "x.txt").value_or(""), "0");
  Json creer = cible("");
  creer["nom"] = "x.txt";
  // Creating a folder runs out of names in the same way but answers with its own text, that of a
  // name already taken.
  EXPECT_EQ(texte(velto::essais::appeler("hors_connexion_creer_dossier", creer)), "Création impossible : le fichier existe déjà");
}

TEST_F(Parcours, DescriptionDeDepot) {
  // A header with a raw non-ASCII letter counts as no description at all, while plain ASCII JSON
  // is accepted without percent-encoding. An empty "attendu" means that only the start of the
  // message is checked, as for the text trailing after the JSON. In the last case the description
  // is valid and the body is at fault: 256 does not fit in a byte.
  struct Cas {
    std::optional<std::string> entete;
    socle::Charge corps;
    std::string attendu;
  } cas[] = {
      {std::nullopt, socle::Octets{"x"}, "Dépôt sans description."},
      {R"({"id":"p1","relatif":"","nom":"é"})", socle::Octets{"x"}, "Dépôt sans description."},
      {"%7B%22id%22%3A%22p1%22%2C%22relatif%22%3A%22%22%7D", socle::Octets{"x"},
       "Description de dépôt illisible : clé « nom » absente"},
      {R"({"id":"p1","relatif":"","nom":3})", socle::Octets{"x"},
       "Description de dépôt illisible : « nom » : un texte attendu, reçu un nombre entier"},
      {R"({"id":"p1","relatif":"","nom":"a"}x)", socle::Octets{"x"}, ""},
      {R"({"id":"p1","relatif":"","nom":"a"})", Json::array({1, 256}),
       "Contenu reçu illisible : 256 n’est pas un octet."},
  };
  for (const auto& c : cas) {
    auto r = deposer(c.entete, c.corps);
    ASSERT_FALSE(r) << c.attendu;
    if (c.attendu.empty())
      EXPECT_TRUE(r.error().starts_with("Description de dépôt illisible : ")) << r.error();
    else
      EXPECT_EQ(r.error(), c.attendu);
  }
  // None of the refused drops may have left a file, not even a temporary one.
  EXPECT_TRUE(noms(dossier).empty());
}

TEST_F(Parcours, CreerDossier) {
  fs::create_directories(dossier / "Nouveau");
  Json creer = cible("");
  // The spaces are trimmed before the free name is sought; otherwise " Nouveau " would count as a
  // different name and get no number.
  creer["nom"] = " Nouveau ";
  EXPECT_EQ(texte(velto::essais::appeler("hors_connexion_creer_dossier", creer)), "\"Nouveau (2)\"");
  struct stat st;
  ASSERT_EQ(::stat((dossier / "Nouveau (2)").c_str(), &st), 0);
  // umask can only be read by setting it, so it is set to 0 and put back at once. The expected
  // mode follows from it: a mask of 022 gives 0755.
  const mode_t masque = ::umask(0);
  ::umask(masque);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0777 & ~masque);
  // A missing parent is an error; the command does not create the path leading to the new folder.
  creer["relatif"] = "absent";
  EXPECT_EQ(texte(velto::essais::appeler("hors_connexion_creer_dossier", creer)), INTROUVABLE);
  creer["relatif"] = "";
  creer["nom"] = "a/b";
  EXPECT_EQ(texte(velto::essais::appeler("hors_connexion_creer_dossier", creer)),
            "« a/b » ne peut pas servir de nom de fichier sur ce PC.");
}

}  // namespace
}  // namespace velto::hors_connexion::essais
