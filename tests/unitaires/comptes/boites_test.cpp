#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "comptes/boites.hpp"
#include "comptes/commandes_comptes.hpp"
#include "comptes/credentials_commandes.hpp"
#include "aide/comptes/magasin_memoire.hpp"
#include "socle/commandes.hpp"

namespace velto::comptes::essais {
namespace {

const StoredAccount ZOE{"https://s.test", "zoe", "Zoé", "Zoe@Courriel.test", ""};
const std::string CLE = "https://s.test|zoe";

class Boites : public AvecMagasin {
 protected:
  void SetUp() override {
    AvecMagasin::SetUp();
    connecter(ZOE, "mdp-compte");
  }
  std::string liste() { return magasin->valeur("mail-accounts|" + CLE).value_or("<absente>"); }
};

TEST(AdresseDeBoite, ComparaisonAsciiSeulement) {
  EXPECT_TRUE(meme_boite("Bob@Courriel.TEST", "bob@courriel.test"));
  EXPECT_FALSE(meme_boite("bob@courriel.test ", "bob@courriel.test"));
  EXPECT_FALSE(meme_boite("\xc3\x89lo@x", "\xc3\xa9lo@x"));  // É and é are not folded
  EXPECT_FALSE(meme_boite("a[b", "a{b"));                      // only A-Z move
}

TEST_F(Boites, DeuxEcrituresDUneBoiteRestentUneEntree) {
  ASSERT_TRUE(enregistrer_boite("bob@courriel.test", "un"));
  ASSERT_TRUE(enregistrer_boite("Bob@Courriel.test", "deux"));
  EXPECT_EQ(liste(), R"(["bob@courriel.test"])");
  EXPECT_EQ(magasin->valeur("mail|" + CLE + "|Bob@Courriel.test"), "deux");
  // Each written form finds its own entry; a third one falls back to the account path.
  EXPECT_EQ(mot_de_passe_boite_ou_compte("bob@courriel.test")->mot_de_passe, "un");
  EXPECT_EQ(mot_de_passe_boite_ou_compte("Bob@Courriel.test")->mot_de_passe, "deux");
  EXPECT_EQ(mot_de_passe_boite_ou_compte("BOB@courriel.test").error().genre, GenreEchecMotDePasse::Absent);
}

TEST_F(Boites, RepliSurLeMotDePasseDuCompte) {
  for (const char* a : {"zoe@courriel.test", "  ZOE@courriel.TEST\t", "Zoe@Courriel.test"}) {
    auto r = mot_de_passe_boite_ou_compte(a);
    ASSERT_TRUE(r) << a << " : " << r.error().texte;
    EXPECT_EQ(r->mot_de_passe, "mdp-compte");
    EXPECT_TRUE(r->repli);
  }
  ASSERT_TRUE(enregistrer_boite("zoe@courriel.test", "propre"));
  auto propre = mot_de_passe_boite_ou_compte("zoe@courriel.test");
  EXPECT_EQ(propre->mot_de_passe, "propre");
  EXPECT_FALSE(propre->repli);
}

// Each lookup is a keyring round trip: one lookup reads every entry it needs once.
TEST_F(Boites, ChaqueEntreeLueUneFois) {
  ASSERT_TRUE(enregistrer_boite("bob@courriel.test", "b"));
  struct Cas {
    const char* adresse;
    std::vector<std::string> lectures;
  } cas[] = {
      {"bob@courriel.test", {"lire account", "lire mail|" + CLE + "|bob@courriel.test"}},
      {"zoe@courriel.test",
       {"lire account", "lire mail|" + CLE + "|zoe@courriel.test", "lire mail-repli-refuse|" + CLE, "lire " + CLE}},
  };
  for (const auto& c : cas) {
    magasin->vider_journal();
    EXPECT_TRUE(mot_de_passe_boite_ou_compte(c.adresse)) << c.adresse;
    EXPECT_EQ(magasin->journal(), c.lectures) << c.adresse;
  }
}

TEST_F(Boites, BoiteRefuseeNeLitPasLeMotDePasse) {
  noter_refus_repli("ZOE@courriel.test");
  noter_refus_repli("zoe@courriel.test");  // already there, in another case
  EXPECT_EQ(magasin->valeur("mail-repli-refuse|" + CLE), R"(["ZOE@courriel.test"])");
  magasin->vider_journal();
  auto r = mot_de_passe_boite_ou_compte("zoe@courriel.test");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().genre, GenreEchecMotDePasse::Refuse);
  EXPECT_EQ(r.error().texte,
            "La messagerie a refusé le mot de passe de votre compte VeltoSuite. C’est le même que pour le Cloud : "
            "reconnectez-vous avec « Se reconnecter ». S’il est encore refusé, choisissez-en un nouveau avec « Mot "
            "de passe oublié ? » sur l’écran de connexion.");
  for (const auto& l : magasin->journal()) EXPECT_NE(l, "lire " + CLE);
  // The address as received is looked up: with blanks it is no longer in the list.
  EXPECT_TRUE(mot_de_passe_boite_ou_compte(" zoe@courriel.test"));
}

TEST_F(Boites, EchecsDeLaRecherche) {
  auto r = mot_de_passe_boite_ou_compte(" Inconnu@x.test ");
  EXPECT_EQ(r.error().genre, GenreEchecMotDePasse::Absent);
  EXPECT_EQ(r.error().texte,
            "Aucun mot de passe enregistré pour «  Inconnu@x.test  ». Ajoutez cette boîte dans le Mail, avec le « + "
            "» à côté de « Boîtes ».");

  magasin->effacer(CLE);
  EXPECT_EQ(mot_de_passe_boite_ou_compte("zoe@courriel.test").error().texte,
            "Le mot de passe n’est plus dans le magasin du système. Reconnectez-vous.");
  magasin->echec_lecture.insert(CLE);
  EXPECT_EQ(mot_de_passe_boite_ou_compte("zoe@courriel.test").error().texte, "lecture refusée : " + CLE);

  magasin->echec_lecture = {"account"};
  auto e = mot_de_passe_boite_ou_compte("zoe@courriel.test").error();
  EXPECT_EQ(e.genre, GenreEchecMotDePasse::Absent);
  EXPECT_EQ(e.texte, "lecture refusée : account");

  magasin->echec_lecture.clear();
  magasin->effacer("account");
  EXPECT_EQ(mot_de_passe_boite_ou_compte("zoe@courriel.test").error().texte,
            "Aucun compte n’est enregistré sur cet ordinateur. Connectez-vous d’abord.");
}

TEST_F(Boites, SuppressionEffaceEtReecrit) {
  std::vector<std::string> cache, alertes;
  crochets_comptes().retirer_boite_du_cache = [&](const std::string& a) { cache.push_back(a); };
  crochets_comptes().retirer_boite_des_alertes = [&](const std::string& a) { alertes.push_back(a); };
  ASSERT_TRUE(enregistrer_boite("bob@courriel.test", "b"));
  ASSERT_TRUE(enregistrer_boite("eve@courriel.test", "e"));
  noter_refus_repli("Bob@courriel.test");

  ASSERT_TRUE(supprimer_boite(" BOB@courriel.test "));  // not the same box: blanks count
  EXPECT_EQ(liste(), R"(["bob@courriel.test","eve@courriel.test"])");
  EXPECT_EQ(cache, std::vector<std::string>{"BOB@courriel.test"});
  EXPECT_EQ(alertes, std::vector<std::string>{"BOB@courriel.test"});

  ASSERT_TRUE(supprimer_boite("BOB@courriel.test"));
  EXPECT_EQ(liste(), R"(["eve@courriel.test"])");
  EXPECT_TRUE(magasin->valeur("mail|" + CLE + "|bob@courriel.test"));  // another written form: its entry stays
  EXPECT_FALSE(magasin->valeur("mail-repli-refuse|" + CLE));            // last refusal gone: entry deleted

  ASSERT_TRUE(supprimer_boite("bob@courriel.test"));
  EXPECT_FALSE(magasin->valeur("mail|" + CLE + "|bob@courriel.test"));

  // A failed password deletion does not change the reply; the list is still written.
  magasin->echec_effacement.insert("mail|" + CLE + "|eve@courriel.test");
  magasin->vider_journal();
  ASSERT_TRUE(supprimer_boite("eve@courriel.test"));
  EXPECT_EQ(liste(), "[]");
  EXPECT_EQ(magasin->journal().back(), "ecrire mail-accounts|" + CLE);
}

TEST_F(Boites, ListeAbimee) {
  magasin->poser("mail-accounts|" + CLE, R"(["a@x",3])");
  EXPECT_FALSE(lister_boites_enregistrees());
  EXPECT_FALSE(enregistrer_boite("b@x", "p"));
  EXPECT_FALSE(supprimer_boite("a@x"));
  EXPECT_EQ(lire_liste_boites_de(CLE), std::vector<std::string>{});

  // A damaged refusal list counts as empty and is replaced by the next write.
  magasin->poser("mail-repli-refuse|" + CLE, "{");
  EXPECT_TRUE(mot_de_passe_boite_ou_compte("zoe@courriel.test"));
  noter_refus_repli("zoe@courriel.test");
  EXPECT_EQ(magasin->valeur("mail-repli-refuse|" + CLE), R"(["zoe@courriel.test"])");
}

TEST_F(Boites, VingtFilsAjoutentSansRienPerdre) {
  // A slow keyring keeps each list change open long enough for another one to
  // land in it; a sign-in of the same account runs among a first wave of refusals.
  magasin->delai_ecriture = std::chrono::milliseconds(2);
  magasin->poser("mail-repli-refuse|" + CLE, R"(["zoe@courriel.test"])");
  std::atomic<bool> connecte = false;
  std::vector<std::thread> fils;
  for (int i = 0; i < 20; ++i)
    fils.emplace_back([i, &connecte] {
      noter_refus_repli("avant" + std::to_string(i) + "@courriel.test");
      connecte.wait(false);
      auto r = enregistrer_boite("boite" + std::to_string(i) + "@courriel.test", "p");
      EXPECT_TRUE(r) << r.error();
      noter_refus_repli("refus" + std::to_string(i) + "@courriel.test");
    });
  auto r = enregistrer_compte(ZOE, "mdp-compte");
  EXPECT_TRUE(r) << r.error();
  connecte = true;
  connecte.notify_all();
  for (auto& f : fils) f.join();

  auto l = lister_boites_enregistrees();
  ASSERT_TRUE(l);
  std::set<std::string> vues(l->begin(), l->end());
  EXPECT_EQ(vues.size(), 20u);
  // The fresh sign-in cleared the account's own box for good; every refusal
  // noted after it is kept.
  std::set<std::string> refus;
  for (const auto& a : lire_refus_repli())
    if (!a.starts_with("avant")) refus.insert(a);
  EXPECT_FALSE(refus.contains("zoe@courriel.test"));
  refus.erase("zoe@courriel.test");
  EXPECT_EQ(refus.size(), 20u);
}

class CommandesBoites : public AvecCommandes {
 protected:
  void SetUp() override {
    AvecCommandes::SetUp();
    connecter(ZOE, "mdp-compte");
  }
};

TEST_F(CommandesBoites, EnregistrerListerRetirer) {
  EXPECT_EQ(json(appeler("mail_account_save", {{"username", "bob@courriel.test"}, {"password", "b"}})), nullptr);
  EXPECT_EQ(json(appeler("mail_account_list", Json::object())), Json::array({"bob@courriel.test"}));
  EXPECT_EQ(json(appeler("mail_account_remove", {{"username", "bob@courriel.test"}})), nullptr);
  EXPECT_EQ(json(appeler("mail_account_list", Json::object())), Json::array());
  EXPECT_EQ(appeler("mail_account_save", {{"username", "bob@courriel.test"}}).error(),
            "invalid args `password` for command `mail_account_save`: command mail_account_save missing required "
            "key password");
}

TEST_F(CommandesBoites, SansCompteConnecte) {
  magasin->effacer("account");
  EXPECT_EQ(json(appeler("mail_account_list", Json::object())), Json::array());
  EXPECT_EQ(appeler("mail_account_save", {{"username", "b@x"}, {"password", "p"}}).error(),
            "Aucun compte n’est connecté sur cet ordinateur.");
  EXPECT_EQ(appeler("mail_account_remove", {{"username", "b@x"}}).error(),
            "Aucun compte n’est connecté sur cet ordinateur.");
  magasin->echec_lecture.insert("mail-accounts|" + CLE);
  connecter(ZOE, "p");
  EXPECT_EQ(appeler("mail_account_list", Json::object()).error(), "lecture refusée : mail-accounts|" + CLE);
}

}  // namespace
}  // namespace velto::comptes::essais
