// The clipboard guard against a clipboard in memory: the copy, its clearing
// after the delay only while the clipboard still holds it, a later copy
// taking over, the exit's clearing, and the refusals.
#include <gtest/gtest.h>

#include <future>
#include <mutex>

#include "aide/coffre/aide_coffre.hpp"
#include "coffre/commandes_coffre.hpp"
#include "coffre/entrees.hpp"
#include "coffre/import.hpp"
#include "coffre/presse_papiers.hpp"
#include "socle/crochets_sortie.hpp"
#include "socle/preparation.hpp"
#include "socle/presse_papiers.hpp"

namespace velto::coffre::essais {
namespace {

// A clipboard in memory. `muet`: posted work never runs, as with no GUI loop.
struct FauxPressePapiers {
  std::mutex m;
  std::optional<std::string> texte;
  bool muet = false;
  bool refuse = false;

  std::optional<std::string> lu() {
    std::lock_guard l(m);
    return texte;
  }
  void copier_ailleurs(std::string t) {
    std::lock_guard l(m);
    texte = std::move(t);
  }
  void installer() {
    auto& p = socle::presse_papiers();
    p.poster = [this](std::function<void()> travail) {
      if (!muet) travail();
    };
    p.ecrire = [this](const std::string& t) {
      std::lock_guard l(m);
      if (refuse) return false;
      texte = t;
      return true;
    };
    p.lire = [this] { return lu(); };
  }
};

class GardePressePapiers : public AvecCoffreLocal {
 protected:
  void SetUp() override {
    AvecCoffreLocal::SetUp();
    Contenu c;
    c.code = code_rapide();
    c.entrees = {{"a", "a.fr", "moi", "mot-a", "", 1, 1, false},
                 {"b", "b.fr", "moi", "mot-b", "", 1, 1, false},
                 {"x", "x.fr", "", "", "", 1, 1, true}};
    ecrire(c);
    noter_deverrouillage(ALICE, ModeSession::Code);
    faux.installer();
  }
  void TearDown() override {
    vider_presse_papiers_en_attente();
    // Every clearing thread wakes and ends before the clipboard goes away.
    while (effacements_en_cours() > 0) {
      horloge.avancer(DELAI_EFFACEMENT);
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    socle::presse_papiers() = {};
    AvecCoffreLocal::TearDown();
  }
  // Waits until `fils` clearing threads sleep out their delay.
  void attendre_fils(int fils) {
    ASSERT_TRUE(velto::essais::attendre([&] { return horloge.en_attente() == fils && effacements_en_cours() == fils; }));
  }
  FauxPressePapiers faux;
};

TEST(EmpreinteCopie, PremiersOctetsDuSha256) {
  EXPECT_EQ(empreinte_copie("abc"), 0xba7816bfu);
  EXPECT_EQ(empreinte_copie(""), 0xe3b0c442u);
}

TEST_F(GardePressePapiers, EffaceApresLeDelai) {
  ASSERT_EQ(coffre_copier("a").value(), 30u);
  EXPECT_EQ(faux.lu(), "mot-a");
  attendre_fils(1);
  horloge.avancer(DELAI_EFFACEMENT - std::chrono::seconds(1));
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(faux.lu(), "mot-a");
  horloge.avancer(std::chrono::seconds(1));
  ASSERT_TRUE(velto::essais::attendre([] { return effacements_en_cours() == 0; }));
  EXPECT_EQ(faux.lu(), "");
}

TEST_F(GardePressePapiers, TexteCopieEntreTempsReste) {
  ASSERT_TRUE(coffre_copier("a"));
  attendre_fils(1);
  faux.copier_ailleurs("à moi");
  horloge.avancer(DELAI_EFFACEMENT);
  ASSERT_TRUE(velto::essais::attendre([] { return effacements_en_cours() == 0; }));
  EXPECT_EQ(faux.lu(), "à moi");
}

TEST_F(GardePressePapiers, UneCopiePlusTardiveRemplaceLaPremiere) {
  ASSERT_TRUE(coffre_copier("a"));
  attendre_fils(1);
  horloge.avancer(std::chrono::seconds(10));
  ASSERT_TRUE(coffre_copier("b"));
  attendre_fils(2);
  // A's delay ends: its thread finds B pending and leaves B alone.
  horloge.avancer(std::chrono::seconds(20));
  attendre_fils(1);
  EXPECT_EQ(faux.lu(), "mot-b");
  horloge.avancer(std::chrono::seconds(10));
  ASSERT_TRUE(velto::essais::attendre([] { return effacements_en_cours() == 0; }));
  EXPECT_EQ(faux.lu(), "");
}

TEST_F(GardePressePapiers, SortieEtFinDuGardienVidentAussitot) {
  ASSERT_TRUE(coffre_copier("a"));
  vider_presse_papiers_en_attente();
  EXPECT_EQ(faux.lu(), "");
  // The copy is no longer pending: its thread, once awake, does nothing.
  faux.copier_ailleurs("mot-a");
  attendre_fils(1);
  horloge.avancer(DELAI_EFFACEMENT);
  ASSERT_TRUE(velto::essais::attendre([] { return effacements_en_cours() == 0; }));
  EXPECT_EQ(faux.lu(), "mot-a");

  ASSERT_TRUE(coffre_copier("b"));
  { GardienDeCopie gardien; }
  EXPECT_EQ(faux.lu(), "");
}

TEST_F(GardePressePapiers, Refus) {
  EXPECT_EQ(coffre_copier("inconnu").error(), TEXTE_ENTREE_DISPARUE);
  EXPECT_EQ(coffre_copier("x").error(), TEXTE_ENTREE_DISPARUE);
  faux.refuse = true;
  EXPECT_EQ(coffre_copier("a").error(), TEXTE_PRESSE_PAPIERS_INDISPONIBLE);
  faux.refuse = false;
  EXPECT_EQ(faux.lu(), std::nullopt);
  EXPECT_EQ(effacements_en_cours(), 0);

  // No GUI loop: the copy gives up once the wait is over.
  faux.muet = true;
  auto copie = std::async(std::launch::async, [] { return coffre_copier("a"); });
  ASSERT_TRUE(velto::essais::attendre([&] { return horloge.en_attente() == 1; }));
  horloge.avancer(ATTENTE_FIL_GUI);
  EXPECT_EQ(copie.get().error(), TEXTE_PRESSE_PAPIERS_INDISPONIBLE);
  EXPECT_EQ(effacements_en_cours(), 0);

  faux.muet = false;
  verrouiller_session();
  EXPECT_EQ(coffre_copier("a").error(), TEXTE_COFFRE_VERROUILLE);
  EXPECT_EQ(faux.lu(), std::nullopt);
}

// The commands and the exit hook as the shell reaches them.
TEST_F(GardePressePapiers, Branchements) {
  socle::oublier_commandes_pour_essais();
  enregistrer_commandes_coffre();
  EXPECT_EQ(std::get<Json>(velto::essais::appeler("coffre_copier", Json{{"id", "b"}}).value()), Json(30));
  EXPECT_EQ(faux.lu(), "mot-b");
  socle::executer_crochets_sortie();
  EXPECT_EQ(faux.lu(), "");
  EXPECT_EQ(velto::essais::appeler("coffre_import_a_la_corbeille").error(), TEXTE_RIEN_A_JETER);
  socle::oublier_commandes_pour_essais();
  socle::crochets_sortie().vider_presse_papiers_en_attente = nullptr;
  socle::oublier_preparation_pour_essais();
}

}  // namespace
}  // namespace velto::coffre::essais
