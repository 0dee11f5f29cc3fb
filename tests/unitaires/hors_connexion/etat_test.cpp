// The offline state command: offset argument, pairs shown, live progress.
#include <gtest/gtest.h>

#include "aide/aide_repartiteur.hpp"
#include "aide/hors_connexion/aide_hors_connexion.hpp"
#include "commun/fichiers.hpp"
#include "hors_connexion/commandes_hors_connexion.hpp"
#include "hors_connexion/etat.hpp"
#include "socle/commandes.hpp"

namespace velto::hors_connexion::essais {
namespace {

// The commands work on process-wide state: the command registry, the offset, the current pass and
// the progress. The fixture resets it around each test so that none depends on the one before.
class Etat : public AvecDonnees {
 protected:
  void SetUp() override {
    AvecDonnees::SetUp();
    // Earlier registrations are forgotten first, so the commands are registered on an empty
    // registry.
    socle::oublier_commandes_pour_essais();
    enregistrer_commandes_hors_connexion();
    DECALAGE_MINUTES().store(0);
  }
  void TearDown() override {
    socle::oublier_commandes_pour_essais();
    {
      // Each lock lives in its own block and is released before the next is taken, so the two
      // mutexes are never held together here.
      std::lock_guard v(PASSAGE_EN_COURS().verrou);
      PASSAGE_EN_COURS().valeur.reset();
    }
    {
      std::lock_guard v(PROGRESSION_EN_COURS().verrou);
      PROGRESSION_EN_COURS().valeur = {};
    }
    AvecDonnees::TearDown();
  }
  // The default charge is an empty object, which stands for a call without the offset argument.
  static socle::ReponseCommande etat(Json charge = Json::object()) {
    return velto::essais::appeler("hors_connexion_etat", std::move(charge));
  }
  // Turns success and failure into one kind of string, so a test that expects JSON shows the error
  // text when the command fails.
  static std::string texte(const socle::ReponseCommande& r) {
    return r ? ecrire_json(std::get<Json>(*r)) : "erreur: " + r.error();
  }
};

TEST_F(Etat, Decalage) {
  // The order matters, as each case starts from the offset left by the previous one. 840 and -840
  // are accepted, both bounds included. 841 then leaves -840 in place, which shows that an
  // out-of-range value is ignored and not clamped to 840. Null is ignored too.
  struct Cas {
    Json valeur;
    std::int32_t garde;
  } cas[] = {{840, 840}, {-840, -840}, {841, -840}, {-841, -840}, {INT32_MIN, -840}, {nullptr, -840}, {12, 12}};
  for (const auto& c : cas) {
    Json charge = Json::object();
    charge["decalageMinutes"] = c.valeur;
    ASSERT_TRUE(etat(charge)) << c.valeur;
    EXPECT_EQ(DECALAGE_MINUTES().load(), c.garde) << c.valeur;
  }
  // Leaving the argument out keeps the stored offset, here 12 from the last case.
  ASSERT_TRUE(etat());
  EXPECT_EQ(DECALAGE_MINUTES().load(), 12);
  // A value that is not a 32-bit integer fails the command, unlike an integer that is merely out
  // of range. 2147483648 is one more than INT32_MAX.
  for (Json mauvais : {Json("3"), Json(2147483648LL), Json(1.5)}) {
    Json charge = Json::object();
    charge["decalageMinutes"] = mauvais;
    auto r = etat(charge);
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().starts_with("invalid args `decalageMinutes` for command `hors_connexion_etat`")) << r.error();
  }
}

TEST_F(Etat, SansCompteOuCompteRefuse) {
  EXPECT_EQ(texte(etat()), "{\"compte\":false,\"paires\":[]}");
  connecter(ALICE, "secret");
  EXPECT_EQ(texte(etat()), "{\"compte\":true,\"paires\":[]}");
  // A refused account is shown like no account at all, although it is still registered.
  comptes::marquer_compte_refuse(ALICE.server, ALICE.username);
  EXPECT_EQ(texte(etat()), "{\"compte\":false,\"paires\":[]}");
}

TEST_F(Etat, JournalEndommageMontreUnComptesSansPaires) {
  connecter(ALICE, "secret");
  const fs::path fichier = chemin_journal(donnees, CLE_ALICE);
  // The entry for "a" lacks its "l" key, which makes the whole journal unreadable. The account is
  // still reported, with no pairs.
  const std::string abime = "{\"compte\":\"https://cloud.nuage.test|alice\",\"paires\":[{\"id\":\"1\",\"distant\":\"/D\","
                            "\"local\":\"/l\",\"fichiers\":{\"a\":{\"e\":\"x\",\"t\":1,\"m\":2}}}]}";
  ASSERT_TRUE(ecrire_fichier_etat(fichier, abime));
  EXPECT_EQ(texte(etat()), "{\"compte\":true,\"paires\":[]}");
}

TEST_F(Etat, PairesEtAvancement) {
  connecter(ALICE, "secret");
  Paire a;
  a.id = "a";
  a.distant = "/Documents/Projets";
  // An existing directory, so this pair is shown as present; the other one points to a path that
  // is not created.
  a.local = racine.string();
  a.fichiers["x"] = {};
  a.erreur = "panne";
  Paire b;
  b.id = "b";
  b.distant = "/B";
  b.local = (racine / "absent").string();
  ASSERT_TRUE(enregistrer_paire(donnees, CLE_ALICE, a));
  ASSERT_TRUE(enregistrer_paire(donnees, CLE_ALICE, b));
  {
    std::lock_guard v(PASSAGE_EN_COURS().verrou);
    PASSAGE_EN_COURS().valeur = "a";
  }
  // The counters are shared with the progress slot, so changing them below is visible to the next
  // call without setting the slot again.
  auto compteurs = std::make_shared<CompteursPassage>();
  {
    std::lock_guard v(PROGRESSION_EN_COURS().verrou);
    PROGRESSION_EN_COURS().valeur = {"a", compteurs};
  }
  // Runs the command again at each use, and returns the array by value so that it outlives the
  // temporary answer.
  auto vue = [&] { return std::get<Json>(*etat())["paires"]; };

  // The Cloud and Pc phases are shown even with no file total, since their folder counter already
  // says something. Transfers with a total of 0 give null. A done count above the total is capped:
  // 7 of 5 is shown as 5.
  struct Cas {
    Phase phase;
    std::uint64_t faits, total;
    std::string avancement;
  } cas[] = {
      {Phase::Aucune, 0, 0, "null"},
      {Phase::Cloud, 0, 0, "{\"phase\":\"cloud\",\"dossiersLus\":4,\"fichiersFaits\":0,\"fichiersTotal\":0,\"octetsFaits\":9,\"octetsTotal\":10}"},
      {Phase::Pc, 0, 0, "{\"phase\":\"pc\",\"dossiersLus\":4,\"fichiersFaits\":0,\"fichiersTotal\":0,\"octetsFaits\":9,\"octetsTotal\":10}"},
      {Phase::Transferts, 0, 0, "null"},
      {Phase::Transferts, 7, 5, "{\"phase\":\"transferts\",\"dossiersLus\":4,\"fichiersFaits\":5,\"fichiersTotal\":5,\"octetsFaits\":9,\"octetsTotal\":10}"},
  };
  compteurs->dossiers_lus = 4;
  compteurs->octets_faits = 9;
  compteurs->octets_total = 10;
  for (const auto& c : cas) {
    compteurs->phase = std::uint8_t(c.phase);
    compteurs->fichiers_faits = c.faits;
    compteurs->fichiers_total = c.total;
    EXPECT_EQ(ecrire_json(vue()[0]["avancement"]), c.avancement);
  }
  Json p = vue();
  // The comparison stops before "avancement", whose value depends on the last case of the loop and
  // was checked there. The rest is compared as text, which fixes the order of the keys too.
  EXPECT_EQ(ecrire_json(p[0]).substr(0, ecrire_json(p[0]).find(",\"avancement\"")),
            "{\"id\":\"a\",\"distant\":\"/Documents/Projets\",\"nom\":\"Projets\",\"local\":\"" + racine.string() +
                "\",\"present\":true,\"enCours\":true,\"dernierPassage\":0,\"derniereReussite\":0,\"erreur\":\"panne\","
                "\"horsLigne\":false,\"conflits\":[],\"problemes\":[],\"fichiers\":1");
  // Progress belongs to pair "a" alone, so this one shows null and is not running while the other
  // is.
  EXPECT_EQ(ecrire_json(p[1]),
            "{\"id\":\"b\",\"distant\":\"/B\",\"nom\":\"B\",\"local\":\"" + (racine / "absent").string() +
                "\",\"present\":false,\"enCours\":false,\"dernierPassage\":0,\"derniereReussite\":0,\"erreur\":null,"
                "\"horsLigne\":false,\"conflits\":[],\"problemes\":[],\"fichiers\":0,\"avancement\":null}");
}

}  // namespace
}  // namespace velto::hors_connexion::essais
