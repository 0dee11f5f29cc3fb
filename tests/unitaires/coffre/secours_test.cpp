// The sheet commands on a local vault (the save dialog through its seam, the
// opener recorded, confirming with or without the PDF), the entry and sheet
// commands through the dispatcher, and a save whose keyring mirror fails.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "aide/aide_repartiteur.hpp"
#include "aide/coffre/aide_coffre.hpp"
#include "coffre/commandes_coffre.hpp"
#include "coffre/entrees.hpp"
#include "coffre/feuille.hpp"
#include "coffre/secours.hpp"
#include "coffre/synchro.hpp"
#include "commun/fichiers.hpp"
#include "comptes/credentials_trousseau.hpp"
#include "socle/dialogues.hpp"
#include "socle/preparation.hpp"

namespace velto::coffre::essais {
namespace {

using namespace std::chrono_literals;

// Alice's vault unlocked with its sheet waiting, the rig's recording opener
// first on PATH, and the save dialog answered by `reponse`.
class FeuilleLocale : public AvecCoffreLocal {
 protected:
  void SetUp() override {
    AvecCoffreLocal::SetUp();
    ouvreur.emplace(racine / "ouverts");
    Contenu c;
    c.code = code_rapide();
    c.feuille_a_confirmer = "sel";
    ecrire(c);
    noter_deverrouillage(ALICE, ModeSession::Code);
    // The sheet's PDF is made here, and its path kept, because the tests compare the saved copy
    // with it and check that its folder goes away. The opener's record is removed right after, so
    // that the two lines counted later come from the test's own calls.
    ASSERT_TRUE(feuille_pdf(ALICE, std::string(16, '\x07'), ""));
    pdf = chemin_feuille_pdf(ALICE).value();
    fs::remove(racine / "ouverts");
    ancien = socle::dialogues().enregistrer;
    socle::dialogues().enregistrer = [this](socle::OptionsDialogue o) {
      vues.push_back(o);
      std::promise<socle::ReponseChemin> p;
      p.set_value(reponse);
      return p.get_future();
    };
  }
  void TearDown() override {
    socle::dialogues().enregistrer = ancien;
    ouvreur.reset();
    AvecCoffreLocal::TearDown();
  }
  // A missing record reads as an empty string: nothing has been opened since SetUp.
  std::string ouverts() { return lire_fichier(racine / "ouverts").value_or(""); }
  std::optional<OuvreurEnregistre> ouvreur;
  fs::path pdf;
  // By default the dialog succeeds without a path, as when the user cancels; a dialog that fails
  // is a `std::unexpected` instead.
  socle::ReponseChemin reponse = std::optional<std::string>();
  std::vector<socle::OptionsDialogue> vues;
  std::function<std::future<socle::ReponseChemin>(socle::OptionsDialogue)> ancien;
};

TEST_F(FeuilleLocale, EnregistrerParLeDialogue) {
  const std::string copie = (racine / "copie.pdf").string();
  struct Cas {
    socle::ReponseChemin reponse;
    Resultat<std::optional<std::string>> attendu;
  };
  // An absolute path is returned and the copy written; a cancelled dialog is a success with no
  // path; a relative path and a failing dialog both end in the same refusal, with no file.
  const Cas cas[] = {
      {std::optional<std::string>(copie), std::optional<std::string>(copie)},
      {std::optional<std::string>(), std::optional<std::string>()},
      {std::optional<std::string>("copie.pdf"), std::unexpected(std::string(TEXTE_EMPLACEMENT_REFUSE))},
      {std::unexpected(std::string("portail absent")), std::unexpected(std::string(TEXTE_EMPLACEMENT_REFUSE))},
  };
  for (const auto& c : cas) {
    std::error_code e;
    fs::remove(copie, e);
    reponse = c.reponse;
    EXPECT_EQ(coffre_feuille_enregistrer(), c.attendu);
    // The copy must exist only when the expected result is a success that holds a path, so a
    // cancelled dialog counts as "no file" too.
    EXPECT_EQ(fs::exists(copie), c.attendu && *c.attendu);
  }
  EXPECT_EQ(lire_fichier(copie).value_or(""), "");
  reponse = std::optional<std::string>(copie);
  ASSERT_TRUE(coffre_feuille_enregistrer());
  EXPECT_EQ(lire_fichier(copie).value(), lire_fichier(pdf).value());
  ASSERT_FALSE(vues.empty());
  EXPECT_EQ(vues[0].titre, "Enregistrer la feuille de secours");
  EXPECT_EQ(vues[0].nom_propose, "Feuille de secours VeltoSuite.pdf");
  ASSERT_EQ(vues[0].filtres.size(), 1u);
  EXPECT_EQ(vues[0].filtres[0].nom, "Document PDF");
  EXPECT_EQ(vues[0].filtres[0].extensions, std::vector<std::string>{"pdf"});

  // The path is absolute, so it passes the check that refused "copie.pdf", but its parent folder
  // does not exist and the write itself fails. The message ends with a variable cause, hence the
  // test on its beginning only.
  reponse = std::optional<std::string>((racine / "absent" / "x.pdf").string());
  auto r = coffre_feuille_enregistrer();
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().starts_with("La feuille n’a pas pu être enregistrée : ")) << r.error();
}

TEST_F(FeuilleLocale, ConfirmerAvecEtSansPdf) {
  ASSERT_TRUE(coffre_feuille_confirmer());
  EXPECT_EQ(lire().feuille_a_confirmer, std::nullopt);
  // Confirming removes the PDF's whole folder and clears the mark in the vault.
  EXPECT_FALSE(fs::exists(pdf.parent_path()));
  Contenu c = lire();
  // The mark is set again while the PDF is already gone: confirming must still succeed and clear
  // it. Saving then fails before any dialog is shown, which the empty `vues` proves.
  c.feuille_a_confirmer = "autre";
  ecrire(c);
  ASSERT_TRUE(coffre_feuille_confirmer());
  EXPECT_EQ(lire().feuille_a_confirmer, std::nullopt);
  EXPECT_EQ(coffre_feuille_enregistrer().error(), TEXTE_FEUILLE_ABSENTE);
  EXPECT_TRUE(vues.empty());
}

TEST_F(FeuilleLocale, CommandesParLeRepartiteur) {
  enregistrer_commandes_coffre();
  using velto::essais::appeler;
  auto id = appeler("coffre_enregistrer", {{"saisie", {{"site", "https://www.a.fr"}, {"motDePasse", "x"}}}});
  ASSERT_TRUE(id) << id.error();
  const std::string texte_id = std::get<Json>(*id).get<std::string>();
  auto lignes = appeler("coffre_lister", {{"recherche", "A.FR"}});
  ASSERT_TRUE(lignes);
  EXPECT_EQ(std::get<Json>(*lignes).size(), 1u);
  EXPECT_EQ(std::get<Json>(*lignes)[0]["hote"], "a.fr");
  EXPECT_EQ(std::get<Json>(appeler("coffre_lire", {{"id", texte_id}}).value())["motDePasse"], "x");
  EXPECT_EQ(std::get<Json>(appeler("coffre_supprimer", {{"id", texte_id}}).value()), Json(nullptr));
  EXPECT_EQ(appeler("coffre_supprimer", {{"id", texte_id}}).error(), TEXTE_ENTREE_DISPARUE);
  // Without "motDePasse" the arguments are rejected under the command's name, before an entry can
  // be saved.
  EXPECT_TRUE(appeler("coffre_enregistrer", {{"saisie", {{"site", "a.fr"}}}}).error().starts_with(
      "invalid args `saisie` for command `coffre_enregistrer`"));

  EXPECT_EQ(std::get<Json>(appeler("coffre_feuille_imprimer").value()), Json(false));
  EXPECT_EQ(std::get<Json>(appeler("coffre_feuille_ouvrir").value()), Json(nullptr));
  // Printing and opening each add one line to the opener's record, hence two.
  const std::string ouvertures = ouverts();
  EXPECT_EQ(std::count(ouvertures.begin(), ouvertures.end(), '\n'), 2) << ouvertures;
  EXPECT_EQ(std::get<Json>(appeler("coffre_feuille_enregistrer").value()), Json(nullptr));
  verrouiller_session();
  EXPECT_EQ(appeler("coffre_feuille_ouvrir").error(), TEXTE_COFFRE_VERROUILLE);
  socle::oublier_commandes_pour_essais();
  socle::oublier_preparation_pour_essais();
}

// The file is written, then the keyring's copy of the counters fails: the
// entry is saved all the same and a synchronisation is asked for.
TEST_F(FeuilleLocale, MiroirEnEchecApresLEcriture) {
  Contenu c = lire();
  c.essais = {1, 0};
  ecrire(c);
  // The keyring's entry without the counters: the next write mirrors them.
  ASSERT_TRUE(comptes::enregistrer_trousseau(nom_entree_cle(ALICE), "v2:" + base64_encoder(K)));
  // The failure is set only after the keyring write above, which has to succeed. Clearing the
  // journal then leaves in it only what the save attempts.
  magasin->echec_ecriture.insert(nom_entree_cle(ALICE));
  magasin->vider_journal();
  // Atomic because the hook may run on the synchronisation's own thread while the test polls the
  // counter.
  std::atomic<int> fins{0};
  crochet_synchro_pour_essais([&](EtapeSynchro e) {
    if (e == EtapeSynchro::FinDeTache) ++fins;
  });
  auto id = coffre_enregistrer({std::nullopt, "a.fr", "", "x", ""});
  // Waits for a finished task and for none still running, so that the hook, which refers to the
  // local `fins`, can be removed before the test returns.
  velto::essais::attendre([&] { return fins != 0 && !synchro_en_cours(); });
  crochet_synchro_pour_essais(nullptr);
  magasin->echec_ecriture.clear();
  ASSERT_TRUE(id) << id.error();
  EXPECT_EQ(lire().entrees.at(0).id, *id);
  EXPECT_GE(fins.load(), 1);
  const auto appels = magasin->journal();
  // The journal shows that the write to the keyring was attempted, so the save succeeded despite
  // the failure and not because the mirror was skipped.
  EXPECT_NE(std::find(appels.begin(), appels.end(), "ecrire " + nom_entree_cle(ALICE)), appels.end());
}

}  // namespace
}  // namespace velto::coffre::essais
