// The clipboard guard on the real X clipboard, read and written by xclip as
// another application: the copy, its clearing 30 s later on the vault's
// clock, a text xclip set meanwhile, a later copy, and the exit hook.
// Run by tests/integration/coffre_presse_papiers.sh.
#include <future>

#include "aide/coffre/aide_coffre.hpp"
#include "coffre/commandes_coffre.hpp"
#include "coffre/presse_papiers.hpp"
#include "gui/outils_gui.hpp"
#include "socle/crochets_sortie.hpp"
#include "shell/gui/plugin_greffons.hpp"
#include "socle/presse_papiers.hpp"

namespace velto::coffre::essais {
namespace {

using velto::essais::attendre_en_tournant;

// What a command line prints, the main loop turning meanwhile (xclip asks
// this process for the selection it owns).
std::string sortie_en_tournant(const std::string& commande) {
  auto f = std::async(std::launch::async, [commande] { return velto::essais::sortie(commande); });
  EXPECT_TRUE(attendre_en_tournant([&] { return f.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }))
      << commande;
  return f.get();
}

std::string presse_papiers_x() { return sortie_en_tournant("xclip -o -selection clipboard 2>/dev/null"); }

// xclip owns the selection (it stays in the background until it loses it);
// its child may take it just after the command returns.
void copier_par_xclip(const std::string& texte) {
  sortie_en_tournant("printf %s '" + texte + "' | xclip -i -selection clipboard >/dev/null 2>&1");
  EXPECT_TRUE(attendre_en_tournant([&] { return presse_papiers_x() == texte; }, std::chrono::seconds(5)));
}

class PressePapiersXclip : public AvecCoffreLocal {
 protected:
  void SetUp() override {
    auto& a = velto::essais::app();
    AvecCoffreLocal::SetUp();
    ASSERT_FALSE(velto::essais::sortie("command -v xclip").empty()) << "xclip absent";
    shell::installer_presse_papiers(a);
    enregistrer_commandes_coffre();
    Contenu c;
    c.code = code_rapide();
    c.entrees = {{"a", "a.fr", "moi", "mot-a ♦", "", 1, 1, false}, {"b", "b.fr", "moi", "mot-b", "", 1, 1, false}};
    ecrire(c);
    noter_deverrouillage(ALICE, ModeSession::Code);
  }
  void TearDown() override {
    vider_presse_papiers_en_attente();
    EXPECT_TRUE(attendre_en_tournant([&] {
      if (effacements_en_cours() > 0) horloge.avancer(DELAI_EFFACEMENT);
      return effacements_en_cours() == 0;
    }));
    // Owning the selection again ends an xclip that held it.
    if (auto& ecrire = socle::presse_papiers().ecrire) ecrire("");
    AvecCoffreLocal::TearDown();
  }
  // The copy from a worker, as the runtime runs the command.
  Resultat<std::uint32_t> copier(std::string id) {
    auto f = std::async(std::launch::async, [id] { return coffre_copier(id); });
    EXPECT_TRUE(attendre_en_tournant([&] { return f.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }));
    return f.get();
  }
  void attendre_fils(int fils) {
    ASSERT_TRUE(attendre_en_tournant([&] { return horloge.en_attente() == fils && effacements_en_cours() == fils; }));
  }
  void avancer_jusqua_fin(std::chrono::seconds d) {
    horloge.avancer(d);
    ASSERT_TRUE(attendre_en_tournant([] { return effacements_en_cours() == 0; }));
  }
};

TEST_F(PressePapiersXclip, CopieEffaceeApresLeDelai) {
  ASSERT_EQ(copier("a").value(), 30u);
  EXPECT_EQ(presse_papiers_x(), "mot-a ♦");
  attendre_fils(1);
  avancer_jusqua_fin(DELAI_EFFACEMENT);
  EXPECT_EQ(presse_papiers_x(), "");
}

TEST_F(PressePapiersXclip, TexteDeXclipReste) {
  ASSERT_TRUE(copier("a"));
  attendre_fils(1);
  copier_par_xclip("à moi");
  avancer_jusqua_fin(DELAI_EFFACEMENT);
  EXPECT_EQ(presse_papiers_x(), "à moi");
}

TEST_F(PressePapiersXclip, SecondeCopieEffaceeApresSonPropreDelai) {
  ASSERT_TRUE(copier("a"));
  attendre_fils(1);
  horloge.avancer(std::chrono::seconds(10));
  ASSERT_TRUE(copier("b"));
  attendre_fils(2);
  horloge.avancer(std::chrono::seconds(20));
  attendre_fils(1);
  EXPECT_EQ(presse_papiers_x(), "mot-b");
  avancer_jusqua_fin(std::chrono::seconds(10));
  EXPECT_EQ(presse_papiers_x(), "");
}

TEST_F(PressePapiersXclip, CrochetDeSortieVideAussitot) {
  ASSERT_TRUE(copier("a"));
  // On the GUI thread, as the exit handler runs.
  socle::executer_crochets_sortie();
  EXPECT_EQ(presse_papiers_x(), "");
}

}  // namespace
}  // namespace velto::coffre::essais
