// The local scan of a pair and the small file operations beside it, on a
// temporary tree per case.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "aide/hors_connexion/aide_local.hpp"
#include "hors_connexion/local.hpp"

namespace velto::hors_connexion {
namespace {

using namespace essais;

// Runs scanner_local on real temporary trees with a clock fixed at INSTANT_SCAN, so that a file's
// age depends only on the time given to ecrire. Files written without a time come out 60 seconds
// old, hence stable. The last case checks the single-path helpers nom_sur_disque,
// existe_exactement and stat_fichier_local, which share the scan's rule of not following links.
Resultat<InventaireLocal> scanner(const fs::path& racine) {
  HorlogeManuelle horloge(INSTANT_SCAN);
  return scanner_local(racine, horloge);
}

TEST(ScanLocal, RacineVide) {
  DossierTemporaire t;
  EXPECT_EQ(scanner(t.chemin()), InventaireLocal{});
}

TEST(ScanLocal, StabiliteSelonLHeureDuScan) {
  DossierTemporaire t;
  // A file is stable once its last change is at least 3000 ms old: 2999 is too recent, 3000 is
  // enough. A date in the future is never old enough, and one before 1970 is stored as 0 and
  // counts as stable.
  ecrire(t / "a", "1", INSTANT_SCAN - 2999);
  ecrire(t / "b", "22", INSTANT_SCAN - 3000);
  ecrire(t / "futur", "333", INSTANT_SCAN + 1000);
  ecrire(t / "avant 1970", "", -5000);
  auto inv = scanner(t.chemin());
  ASSERT_TRUE(inv) << inv.error();
  EXPECT_EQ(inv->fichiers, (std::map<std::string, EntreeLocale>{
                               {"a", {1, std::uint64_t(INSTANT_SCAN - 2999), false}},
                               {"avant 1970", {0, 0, true}},
                               {"b", {2, std::uint64_t(INSTANT_SCAN - 3000), true}},
                               {"futur", {3, std::uint64_t(INSTANT_SCAN + 1000), false}},
                           }));
}

TEST(ScanLocal, LimiteDeProfondeur) {
  DossierTemporaire t;
  std::string chemin, au_24;
  // Builds n1/n2/…/n25 and remembers the path at level 24, the deepest folder whose content is
  // read.
  for (int i = 1; i <= 25; ++i) {
    chemin += (i > 1 ? "/n" : "n") + std::to_string(i);
    if (i == 24) au_24 = chemin;
  }
  ecrire(t / au_24 / "liste.txt", "x");
  ecrire(t / chemin / "cache.txt", "x");
  auto inv = scanner(t.chemin());
  ASSERT_TRUE(inv) << inv.error();
  // The folder at level 25 is itself listed, but cache.txt inside it is not. Marking it blocked
  // and too deep tells an unread folder from an empty one.
  EXPECT_EQ(inv->dossiers.size(), 25u);
  EXPECT_TRUE(inv->dossiers.contains(chemin));
  EXPECT_EQ(inv->bloques, std::set<std::string>{chemin});
  EXPECT_EQ(inv->trop_profonds, std::set<std::string>{chemin});
  EXPECT_EQ(inv->fichiers.size(), 1u);
  EXPECT_TRUE(inv->fichiers.contains(au_24 + "/liste.txt"));
}

TEST(ScanLocal, FichiersDeVerrouBureautique) {
  // A lock names its document after "~$" either in full or without its first two characters,
  // compared without case, accents included: Rapport.docx gives ~$pport.docx. Dropping three
  // characters does not match, nor does another extension or a bare "~$".
  struct Cas {
    std::string document, verrou;
    bool ouvert;
  } cas[] = {
      {"Rapport.docx", "~$pport.docx", true},
      {"Rapport.docx", "~$Rapport.docx", true},
      {"Rapport.docx", "~$port.docx", false},
      {"Rapport.docx", "~$PPORT.DOCX", true},
      {"Été.xlsx", "~$été.xlsx", true},
      {"Rapport.docx", "~$rapport.doc", false},
      {"x", "~$x", true},
      {"x", "~$", false},
  };
  DossierTemporaire t;
  for (std::size_t i = 0; i < std::size(cas); ++i) {
    // Each row has its own folder, so a lock cannot match the document of another row.
    ecrire(t / std::to_string(i) / cas[i].document, "d");
    ecrire(t / std::to_string(i) / cas[i].verrou, "v");
  }
  auto inv = scanner(t.chemin());
  ASSERT_TRUE(inv) << inv.error();
  for (std::size_t i = 0; i < std::size(cas); ++i) {
    const std::string chemin = std::to_string(i) + "/" + cas[i].document;
    EXPECT_TRUE(inv->fichiers.contains(chemin)) << chemin;
    EXPECT_EQ(inv->ouverts.contains(chemin), cas[i].ouvert) << cas[i].document << " / " << cas[i].verrou;
  }
  EXPECT_EQ(inv->fichiers.size(), std::size(cas));  // the lock files themselves are never listed
}

TEST(ScanLocal, LiensFichiersSpeciauxEtNomsIgnores) {
  DossierTemporaire t, dehors;
  ecrire(dehors / "secret.txt", "s");
  ecrire(t / "vrai.txt", "v");
  ecrire(t / "d" / "dans.txt", "d");
  ecrire(t / ".cache" / "x", "x");
  ecrire(t / "~brouillon", "b");
  ecrire(t / ".veltosuite-corbeille" / "14-12 à 09h05" / "vieux.txt", "x");
  // Links are left out whether they lead inside the tree, outside it or nowhere. Following
  // lien-dossier would list d twice, and lien-dehors would bring in secret.txt.
  fs::create_directory_symlink(t / "d", t / "lien-dossier");
  fs::create_symlink(t / "vrai.txt", t / "lien-fichier");
  fs::create_directory_symlink(dehors.chemin(), t / "lien-dehors");
  fs::create_symlink(t / "absent", t / "lien-casse");
  // A pipe has to be recognised by its type, because opening one to read blocks until a writer
  // comes.
  ASSERT_EQ(::mkfifo((t / "tube").c_str(), 0600), 0);
  auto inv = scanner(t.chemin());
  ASSERT_TRUE(inv) << inv.error();
  // The whole inventory is compared, so a skipped entry may not turn up in any other set either.
  InventaireLocal attendu;
  attendu.fichiers = {{"d/dans.txt", {1, std::uint64_t(INSTANT_SCAN - 60'000), true}},
                      {"vrai.txt", {1, std::uint64_t(INSTANT_SCAN - 60'000), true}}};
  attendu.dossiers = {"d"};
  EXPECT_EQ(*inv, attendu);
}

TEST(ScanLocal, RacineAbsenteOuLien) {
  DossierTemporaire t;
  ecrire(t / "fichier", "x");
  ecrire(t / "vrai" / "a.txt", "a");
  fs::create_directory_symlink(t / "vrai", t / "lien");
  // A root that is a plain file gets the same error as a missing one.
  for (auto nom : {"absent", "fichier"}) {
    auto inv = scanner(t / nom);
    ASSERT_FALSE(inv) << nom;
    EXPECT_EQ(inv.error(), fmt::format("Le dossier « {} » est introuvable sur ce PC.", (t / nom).string()));
  }
  auto inv = scanner(t / "lien");  // the root itself may be a link
  ASSERT_TRUE(inv) << inv.error();
  EXPECT_TRUE(inv->fichiers.contains("a.txt"));
}

TEST(ScanLocal, NomSurDisque) {
  DossierTemporaire t;
  ecrire(t / "Rapport.pdf", "r");
  fs::create_symlink(t / "absent", t / "lien");
  struct Cas {
    std::string nom;
    std::optional<std::string> sur_disque;
  } cas[] = {
      {"Rapport.pdf", "Rapport.pdf"},
      {"rapport.pdf", std::nullopt},  // a case-sensitive file system holds no such path
      {"absent", std::nullopt},
      {"lien", "lien"},  // the link itself, not what it points to
  };
  for (const auto& c : cas) {
    EXPECT_EQ(nom_sur_disque(t / c.nom), c.sur_disque) << c.nom;
    EXPECT_EQ(existe_exactement(t / c.nom), c.sur_disque.has_value()) << c.nom;
  }
  // The root directory has no last component to look up, so there is no name to return.
  EXPECT_EQ(nom_sur_disque(fs::path("/")), std::nullopt);
  // Only regular files have a state here: a link and a folder both give nothing.
  EXPECT_EQ(stat_fichier_local(t / "lien"), std::nullopt);
  EXPECT_EQ(stat_fichier_local(t.chemin()), std::nullopt);
  EXPECT_EQ(stat_fichier_local(t / "Rapport.pdf"), (EtatFichierLocal{1, std::uint64_t(INSTANT_SCAN - 60'000)}));
}

}  // namespace
}  // namespace velto::hors_connexion
