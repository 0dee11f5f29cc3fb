// Cases that need what the plain unit run lacks: an unprivileged user (root
// reads and moves everything) and a case-insensitive folder. Run by
// tests/integration/hors_connexion_local.sh.
#include <unistd.h>

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "aide/aide_commune.hpp"
#include "aide/hors_connexion/aide_local.hpp"
#include "hors_connexion/ecriture.hpp"
#include "hors_connexion/local.hpp"

namespace velto::hors_connexion {
namespace {

using namespace essais;

class LocalSansDroits : public ::testing::Test {
 protected:
  void SetUp() override {
    // GTEST_SKIP in SetUp keeps the test body from running, so a root run changes no permission at
    // all.
    if (::geteuid() == 0) GTEST_SKIP() << "à lancer sans les droits de root (setpriv)";
  }
};

// A folder without any right is blocked as a whole ("ferme"), while one that can be listed but not
// entered blocks its entry under the entry's own path ("sans-entree/c.txt"). Both still count as
// folders, and only "lisible/a.txt" is left as a file.
TEST_F(LocalSansDroits, DossiersIllisibles) {
  PaireLocale p;
  ecrire(p.t / "lisible/a.txt", "a");
  ecrire(p.t / "ferme/b.txt", "b");
  ecrire(p.t / "sans-entree/c.txt", "c");
  fs::permissions(p.t / "ferme", fs::perms::none);
  fs::permissions(p.t / "sans-entree", fs::perms::owner_read);  // listed, but its entries cannot be examined
  HorlogeManuelle horloge(INSTANT_SCAN);
  auto inv = scanner_local(p.t.chemin(), horloge);
  // The rights come back before the first ASSERT, which leaves the test when it fails and would
  // leave closed folders behind.
  fs::permissions(p.t / "ferme", fs::perms::owner_all);
  fs::permissions(p.t / "sans-entree", fs::perms::owner_all);
  ASSERT_TRUE(inv) << inv.error();
  EXPECT_EQ(inv->dossiers, (std::set<std::string>{"ferme", "lisible", "sans-entree"}));
  EXPECT_EQ(inv->bloques, (std::set<std::string>{"ferme", "sans-entree/c.txt"}));
  EXPECT_EQ(inv->fichiers.size(), 1u);

  // An unreadable root leaves nothing to report on, so the scan returns an error instead of an
  // inventory with blocked entries.
  fs::permissions(p.t.chemin(), fs::perms::owner_write | fs::perms::owner_exec);
  auto racine = scanner_local(p.t.chemin(), horloge);
  fs::permissions(p.t.chemin(), fs::perms::owner_all);
  ASSERT_FALSE(racine);
  EXPECT_EQ(racine.error(), fmt::format("Le dossier « {} » est illisible : permission refusée", p.t.chemin().string()));
}

TEST_F(LocalSansDroits, DeplacementRefuse) {
  PaireLocale p;
  p.connu("d/a.txt", "a");
  // Moving a file out of a folder needs write permission on the folder, not on the file. The
  // refused move must keep the file and its record in connus, and count no action.
  fs::permissions(p.t / "d", fs::perms::owner_read | fs::perms::owner_exec);
  auto c = p.corbeille({"d/a.txt"});
  fs::permissions(p.t / "d", fs::perms::owner_all);
  EXPECT_EQ(lire_fichier(p.t / "d/a.txt"), "a");
  EXPECT_EQ(c->problemes.valeur, std::vector<std::string>{
                                     "« d/a.txt » : Impossible de le mettre à la corbeille (ouvert dans un logiciel ?)."});
  EXPECT_TRUE(c->connus.valeur.fichiers.contains("d/a.txt"));
  EXPECT_EQ(c->gestes.valeur, 0u);
}

TEST_F(LocalSansDroits, EcritureRefusee) {
  struct Cas {
    const char* quoi;
    fs::path (*bloquer)(const PaireLocale&);
  } cas[] = {
      {"local illisible", [](const PaireLocale& p) { return p.t / "Rapport.pdf"; }},
      {"dossier en lecture seule", [](const PaireLocale& p) { return p.t.chemin(); }},
  };
  for (const auto& c : cas) {
    PaireLocale p;
    ecrire(p.t / "Rapport.pdf", "local");
    velto::essais::ecrire(p.t / ".r", "Cloud");
    const fs::path bloque = c.bloquer(p);
    // A folder keeps read and entry but loses write, so nothing can be created or renamed in it; a
    // file loses every right, so its content cannot be read. Both cases must end in the same
    // message.
    fs::permissions(bloque, fs::is_directory(bloque) ? fs::perms::owner_read | fs::perms::owner_exec : fs::perms::none);
    auto r = ecrire_telechargement(std::nullopt, p.t.chemin(), "Rapport.pdf", ".r", STAMP);
    // Needed before the last check too: lire_fichier could not open the locked Rapport.pdf.
    fs::permissions(bloque, fs::perms::owner_all);
    ASSERT_FALSE(r) << c.quoi;
    EXPECT_EQ(r.error(), "Écriture impossible sur le PC : permission refusée") << c.quoi;
    EXPECT_EQ(lire_fichier(p.t / "Rapport.pdf"), "local") << c.quoi;
  }
}

// A folder with the case-insensitive attribute (chattr +F) on a file system
// that has it, given by VELTO_DOSSIER_SANS_CASSE.
class LocalSansCasse : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string d = velto::essais::env("VELTO_DOSSIER_SANS_CASSE");
    if (d.empty()) GTEST_SKIP() << "VELTO_DOSSIER_SANS_CASSE manque";
    std::string modele = d + "/cas.XXXXXX";
    // mkdtemp replaces the XXXXXX in the buffer itself, hence data() on a string that is not
    // const; racine is set only once the folder exists.
    ASSERT_NE(::mkdtemp(modele.data()), nullptr);
    racine = modele;
  }
  void TearDown() override {
    std::error_code ec;
    // TearDown also runs after a skip, when racine is still empty.
    if (!racine.empty()) fs::remove_all(racine, ec);
  }
  fs::path racine;
};

TEST_F(LocalSansCasse, NomSurDisque) {
  ecrire(racine / "Rapport.pdf", "r");
  // Here a plain existence test succeeds for either spelling, so the name stored on disk has to be
  // compared.
  EXPECT_EQ(nom_sur_disque(racine / "rapport.pdf"), "Rapport.pdf");
  EXPECT_FALSE(existe_exactement(racine / "rapport.pdf"));
  EXPECT_TRUE(existe_exactement(racine / "Rapport.pdf"));
}

TEST_F(LocalSansCasse, LeTelechargementPrendLaCasseDuCloud) {
  ecrire(racine / "rapport.pdf", "local");
  velto::essais::ecrire(racine / ".r", "Cloud");
  // The state passed in describes the file just written: "local" is 5 bytes long. The download may
  // then replace it without a conflict copy, and the single entry left must carry the cloud's
  // spelling.
  auto r = ecrire_telechargement(EtatFichierLocal{5, std::uint64_t(AVANT_SCAN)}, racine, "Rapport.pdf", ".r", STAMP);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->copie, std::nullopt);
  EXPECT_EQ(arbre(racine), (std::map<std::string, std::string>{{"Rapport.pdf", "Cloud"}}));
}

TEST_F(LocalSansCasse, LaCorbeilleVeutLeNomExact) {
  ecrire(racine / "A.txt", "a");
  DonneesPassage d;
  d.racine = racine;
  d.horodatage = std::string(STAMP);
  d.connus_au_depart["a.txt"] = Connu{"e", 1, std::uint64_t(AVANT_SCAN), 1};
  // The deletion was already announced, so the spelling alone is left to hold it back: "a.txt"
  // would reach "A.txt" on this file system. The file stays and the path is put in en_suspens.
  d.suppressions_precedentes = {"pc:a.txt"};
  ContextePassage c(std::move(d), {});
  mettre_a_la_corbeille({"a.txt"}, c);
  EXPECT_EQ(arbre(racine), (std::map<std::string, std::string>{{"A.txt", "a"}}));
  EXPECT_EQ(c.en_suspens.valeur, std::set<std::string>{"a.txt"});
}

}  // namespace
}  // namespace velto::hors_connexion
