// The mail copy's worker without a server: its wait on the context's clock,
// the passes that change nothing, the silent box, the error records, and its
// start at setup.
#include <gtest/gtest.h>

#include <thread>

#include "aide/cache_mail/aide_copie.hpp"
#include "cache_mail/installation.hpp"
#include "cache_mail/marques.hpp"
#include "cache_mail/travailleur.hpp"
#include "socle/preparation.hpp"

namespace velto::cache_mail {
namespace {

using namespace essais;
using namespace std::chrono_literals;

const std::string zoe = "zoe@velto.test";

TEST(TravailleurCopie, Attente) {
  ContexteCopie c;
  // A wake-up given while a pass runs ends the next wait at once.
  reveiller_copie();
  attendre_reveil(c.contexte());
  EXPECT_FALSE(*c.contexte().reveil.prendre());

  std::atomic<bool> fini{false};
  std::thread fil([&] {
    attendre_reveil(c.contexte());
    fini = true;
  });
  while (c.horloge().en_attente() < 1) std::this_thread::yield();
  c.horloge().avancer(119s);
  std::this_thread::sleep_for(20ms);
  EXPECT_FALSE(fini);
  c.horloge().avancer(1s + 1ms);
  fil.join();
  EXPECT_TRUE(fini);
}

// Off, or without a box, a pass leaves the state as it was.
TEST(TravailleurCopie, PassesSansEffet) {
  const struct {
    const char* nom;
    bool actif;
    bool boite;
  } cas[] = {{"copie arrêtée", false, true}, {"aucune boîte", true, false}};
  for (const auto& k : cas) {
    ContexteCopie c(Reglages{12, k.actif});
    if (k.boite) c.contexte().boites_copiees.prendre()->insert(zoe);
    *c.contexte().derniere_erreur.prendre() = "ancienne";
    *c.contexte().derniere_synchro.prendre() = 5;
    passe_copie(c.contexte());
    EXPECT_FALSE(c.contexte().en_cours) << k.nom;
    EXPECT_EQ(*c.contexte().derniere_erreur.prendre(), "ancienne") << k.nom;
    EXPECT_EQ(*c.contexte().derniere_synchro.prendre(), 5) << k.nom;
    EXPECT_FALSE(std::filesystem::exists(c.base())) << k.nom;
  }
}

TEST(TravailleurCopie, BoiteMuette) {
  ContexteCopie c;
  c.contexte().boites_copiees.prendre()->insert(zoe);
  *c.contexte().derniere_synchro.prendre() = 5;
  marquer_serveur_muet(zoe);
  passe_copie(c.contexte());
  EXPECT_EQ(*c.contexte().derniere_erreur.prendre(),
            "zoe@velto.test : le serveur de messagerie ne répondait pas, la copie a servi.");
  EXPECT_EQ(*c.contexte().derniere_synchro.prendre(), 5);
  EXPECT_FALSE(c.contexte().en_cours);
  EXPECT_FALSE(std::filesystem::exists(c.base()));
}

TEST(TravailleurCopie, ErreursNotees) {
  const struct {
    const char* erreur;
    const char* texte;
    bool muet;
    bool retiree;
  } cas[] = {
      {"reseau: Le serveur ne répond pas : délai dépassé", "zoe@velto.test : Le serveur ne répond pas : délai dépassé",
       true, false},
      {"identifiants_refuses: Mot de passe refusé.", "zoe@velto.test : Mot de passe refusé.", false, true},
      {"secret_absent: Aucun mot de passe.", "zoe@velto.test : Aucun mot de passe.", false, true},
      {"protocole: Réponse illisible.", "zoe@velto.test : Réponse illisible.", false, false},
      {"sans deux-points", "zoe@velto.test : sans deux-points", false, false},
  };
  for (const auto& k : cas) {
    ContexteCopie c;
    c.contexte().boites_copiees.prendre()->insert(zoe);
    noter_erreur_copie(zoe, k.erreur);
    EXPECT_EQ(*c.contexte().derniere_erreur.prendre(), k.texte);
    EXPECT_EQ(serveur_muet(zoe), k.muet) << k.erreur;
    EXPECT_EQ(c.contexte().boites_copiees.prendre()->contains(zoe), !k.retiree) << k.erreur;
  }
}

// Setup starts one unnamed worker, and only the setup that set the context.
TEST(TravailleurCopie, DemarrageALaPreparation) {
  DossierTemporaire d;
  velto::essais::Variable donnees("XDG_DATA_HOME", d.chemin().string());
  remplacer_copie_mails_pour_essais(nullptr);
  socle::oublier_preparation_pour_essais();
  installer_cache_mail();
  const auto sans_nom = [] {
    auto noms = socle::noms_fils_demarres();
    return std::count(noms.begin(), noms.end(), "");
  };
  const auto avant = sans_nom();
  ASSERT_TRUE(socle::preparer_application({}));
  CopieMails* c = copie_mails();
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(sans_nom(), avant + 1);
  ASSERT_TRUE(socle::preparer_application({}));
  EXPECT_EQ(copie_mails(), c);
  EXPECT_EQ(sans_nom(), avant + 1);
  // The worker keeps its context for the rest of the process.
  remplacer_copie_mails_pour_essais(nullptr);
  socle::oublier_preparation_pour_essais();
}

}  // namespace
}  // namespace velto::cache_mail
