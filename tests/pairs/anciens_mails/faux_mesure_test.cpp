// The measurement command against the scripted IMAP server (scenario by SNI
// name), private-address names and dead addresses (run by
// tests/integration/anciens_mails_faux.sh).
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <thread>

#include "anciens_mails/mesure.hpp"
#include "commun/fichiers.hpp"
#include "commun/json.hpp"
#include "commun/texte.hpp"
#include "aide/aide_commune.hpp"
#include "aide/aide_repartiteur.hpp"

namespace velto::anciens_mails {
namespace {

using namespace std::chrono_literals;

std::vector<std::string> lignes_de(const std::string& chemin) {
  std::vector<std::string> r;
  auto texte = lire_fichier(chemin);
  if (!texte) return r;
  for (auto l : decouper(*texte, '\n'))
    if (!l.empty()) r.emplace_back(l);
  return r;
}

// The server's journal from one point on, for one host: its commands without
// their tag, and its CONNEXION and FERMEE lines.
struct Journal {
  std::size_t debut = lignes_de(essais::env("VELTO_FAUX_IMAP_JOURNAL")).size();
  std::vector<std::string> commandes(std::string_view hote) const {
    auto toutes = lignes_de(essais::env("VELTO_FAUX_IMAP_JOURNAL"));
    std::vector<std::string> r;
    for (std::size_t i = debut; i < toutes.size(); ++i) {
      auto champs = decouper(toutes[i], ' ');
      if (champs.size() < 3 || champs[1] != hote) continue;
      auto saut = champs.size() == 3 ? 2u : 3u;
      std::size_t pos = 0;
      for (std::size_t k = 0; k < saut; ++k) pos += champs[k].size() + 1;
      r.emplace_back(toutes[i].substr(pos));
    }
    return r;
  }
  std::size_t nombre(std::string_view hote, std::string_view verbe) const {
    std::size_t n = 0;
    for (const auto& c : commandes(hote))
      if (decouper(c, ' ')[0] == verbe) ++n;
    return n;
  }
  bool a_recu(std::string_view hote, std::string_view verbe) const { return nombre(hote, verbe) > 0; }
  std::string derniere(std::string_view hote) const {
    auto c = commandes(hote);
    return c.empty() ? "" : c.back();
  }
};

// Every scenario host matches the "*.o2switch.net" pattern of a "pro" entry.
socle::ReponseCommande mesurer_par_commande(std::string_view hote) {
  Json d = {{"fournisseur", "o2switch"}, {"hote", hote}, {"adresse", "zoe@exemple-pro.fr"}, {"motDePasse", "secret"}};
  return essais::appeler("anciens_mails_mesurer", {{"demande", d}});
}

std::string texte(const socle::ReponseCommande& r) { return r ? ecrire_json(std::get<Json>(*r)) : r.error(); }

// The measurement's JSON, or null after a failure reported here.
Json mesure_reussie(std::string_view hote) {
  auto r = mesurer_par_commande(hote);
  EXPECT_TRUE(r) << r.error();
  return r ? std::get<Json>(*r) : Json();
}

class AnciensMailsFaux : public ::testing::Test {
 protected:
  void SetUp() override {
    if (essais::env("VELTO_FAUX_IMAP_JOURNAL").empty()) GTEST_SKIP() << "needs VELTO_FAUX_IMAP_JOURNAL";
    enregistrer_commandes_anciens_mails();
  }
  void TearDown() override { reglages_mesure() = ReglagesMesure{}; }
};

TEST_F(AnciensMailsFaux, AccueilsEtRefusDuServeur) {
  struct Cas {
    const char* hote;
    std::string attendu;
    bool login;
  } cas[] = {
      {"bye.o2switch.net", "reseau: bye.o2switch.net ne répond pas. Vérifiez votre connexion à Internet, puis réessayez.",
       false},
      {"preauth.o2switch.net", "protocole: preauth.o2switch.net a répondu de façon inattendue. Réessayez plus tard.",
       false},
      {"logindisabled.o2switch.net",
       "protocole: logindisabled.o2switch.net a répondu de façon inattendue. Réessayez plus tard.", false},
      {"application.o2switch.net",
       "identifiants_refuses: o2switch refuse votre mot de passe habituel : il demande un mot de passe d’application.",
       true},
      {"connexions.o2switch.net",
       "reseau: connexions.o2switch.net refuse pour l’instant : trop de logiciels de messagerie sont connectés en même "
       "temps à cette adresse.",
       true},
      {"illisible.o2switch.net", "protocole: illisible.o2switch.net a répondu de façon inattendue. Réessayez plus tard.",
       true},
      {"autre-nom.o2switch.net",
       "certificat_invalide: Le certificat de autre-nom.o2switch.net n’est pas valable : VeltoSuite n’envoie pas votre "
       "mot de passe.",
       false},
  };
  for (const auto& c : cas) {
    Journal j;
    EXPECT_EQ(texte(mesurer_par_commande(c.hote)), c.attendu) << c.hote;
    EXPECT_EQ(j.nombre(c.hote, "CONNEXION"), 1u) << c.hote;
    EXPECT_EQ(j.a_recu(c.hote, "LOGIN"), c.login) << c.hote;
  }
}

TEST_F(AnciensMailsFaux, MotDePasseRefusePuisDejaRefuseSansConnexion) {
  Journal j;
  EXPECT_EQ(texte(mesurer_par_commande("refuse.o2switch.net")), "identifiants_refuses: refuse.o2switch.net refuse ce mot de passe.");
  auto r = mesurer_par_commande("refuse.o2switch.net");
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().starts_with("deja_refuse: ")) << r.error();
  EXPECT_EQ(j.nombre("refuse.o2switch.net", "CONNEXION"), 1u);
}

const std::string ADRESSE_PRIVEE =
    "requete_invalide: Ce serveur pointe vers une adresse privée : VeltoSuite ne s’y connecte pas.";

// The listeners on the refused addresses and behind the four dead ones log
// every connection they accept.
TEST_F(AnciensMailsFaux, AdressesRefuseesEtAdressesMortes) {
  struct Cas {
    const char* hote;
    std::string attendu;
  } cas[] = {
      {"prive4.o2switch.net", ADRESSE_PRIVEE},
      {"boucle6.o2switch.net", ADRESSE_PRIVEE},
      {"mappee.o2switch.net", ADRESSE_PRIVEE},
      {"traduite.o2switch.net", ADRESSE_PRIVEE},
      {"mixte.o2switch.net", ADRESSE_PRIVEE},  // a reachable address, then ::1
      {"six.o2switch.net",
       "reseau: six.o2switch.net ne répond pas. Vérifiez votre connexion à Internet, puis réessayez."},
  };
  for (const auto& c : cas) EXPECT_EQ(texte(mesurer_par_commande(c.hote)), c.attendu) << c.hote;
  EXPECT_EQ(lignes_de(essais::env("VELTO_ECOUTE_JOURNAL")), std::vector<std::string>{});
}

TEST_F(AnciensMailsFaux, ReponsesLentesMesureesEnEntier) {
  Journal j;
  auto m = mesure_reussie("lent.o2switch.net");
  EXPECT_EQ(m["exact"], true);
  EXPECT_EQ(m["messages"], 6);
  EXPECT_EQ(m["octets"], 6000);
  EXPECT_EQ(m["plusAncien"], "2024-03");
  EXPECT_EQ(j.derniere("lent.o2switch.net"), "LOGOUT");
}

// Each FETCH is answered 0.6 s late: the second one is sent before a 1 s
// deadline and answered after it, read by a read that began before it (a read
// near the deadline is given 1 s, so the answer is never lost to it).
TEST_F(AnciensMailsFaux, BudgetCoupeEntreDeuxCommandes) {
  reglages_mesure().budget = 1000ms;
  Journal j;
  auto m = mesure_reussie("lent.o2switch.net");
  EXPECT_EQ(m["exact"], false);
  EXPECT_EQ(m["messages"], 6);
  EXPECT_EQ(m["octets"], 6000);  // the third folder at the average of the others
  EXPECT_EQ(m["dossiers"][2]["octets"], nullptr);
  EXPECT_EQ(j.nombre("lent.o2switch.net", "FETCH"), 2u);
  EXPECT_EQ(j.derniere("lent.o2switch.net"), "LOGOUT");
}

TEST_F(AnciensMailsFaux, LectureEnAttenteALEcheance) {
  reglages_mesure().budget = 300ms;
  Journal j;
  auto debut = std::chrono::steady_clock::now();
  auto m = mesure_reussie("bloque.o2switch.net");
  auto duree = std::chrono::steady_clock::now() - debut;
  EXPECT_EQ(m["exact"], false);
  EXPECT_EQ(m["messages"], 12000);
  EXPECT_EQ(m["octets"], 12000u * TAILLE_MOYENNE_PAR_DEFAUT);  // nothing measured
  // The read waiting at the deadline ends with its receive time-out (1 s), not
  // with the exchanges' one.
  EXPECT_LT(duree, DELAI_ECHANGES_MESURE / 2);
  EXPECT_TRUE(essais::attendre([&] { return j.a_recu("bloque.o2switch.net", "FERMEE"); }));
  EXPECT_EQ(j.derniere("bloque.o2switch.net"), "FERMEE");
  EXPECT_FALSE(j.a_recu("bloque.o2switch.net", "LOGOUT"));
}

TEST_F(AnciensMailsFaux, DeuxMesuresALaFois) {
  Journal j;
  std::optional<socle::ReponseCommande> premiere;
  std::thread t([&] { premiere = mesurer_par_commande("lent.o2switch.net"); });
  EXPECT_TRUE(essais::attendre([&] { return j.a_recu("lent.o2switch.net", "FETCH"); }));
  auto seconde = mesurer_par_commande("bye.o2switch.net");
  t.join();
  EXPECT_EQ(texte(seconde), "occupe: Une vérification est déjà en cours.");
  EXPECT_TRUE(*premiere) << texte(*premiere);
}

}  // namespace
}  // namespace velto::anciens_mails
