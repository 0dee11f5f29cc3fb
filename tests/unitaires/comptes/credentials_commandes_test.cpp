#include <gtest/gtest.h>

#include <filesystem>

#include "coffre/local/cle.hpp"
#include "coffre/local/mod.hpp"
#include "commun/fichiers.hpp"
#include "comptes/boites.hpp"
#include "comptes/credentials_commandes.hpp"
#include "aide/comptes/magasin_memoire.hpp"

namespace velto::comptes::essais {
namespace {

const StoredAccount ZOE_COMMANDES{"https://s.test", "zoe", "Zoé", "zoe@courriel.test", ""};
const std::string CLE_COMMANDES = "https://s.test|zoe";

class Comptes : public AvecCommandes {
 protected:
  void SetUp() override {
    AvecCommandes::SetUp();
    dossier = std::filesystem::temp_directory_path() / ("velto-comptes-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dossier);
    ::setenv("XDG_DATA_HOME", dossier.c_str(), 1);
    // The accounts see a vault file through the slot the vault fills at setup.
    coffre::brancher_crochets_comptes();
  }
  void TearDown() override {
    std::filesystem::remove_all(dossier);
    AvecCommandes::TearDown();
  }
  Json sauver(const Json& compte, const std::string& mdp) {
    return json(appeler("credentials_save", {{"account", compte}, {"password", mdp}}));
  }
  std::optional<StoredAccount> stocke(std::string_view entree = "account") {
    auto s = magasin->valeur(std::string(entree));
    if (!s) return std::nullopt;
    return *lire_compte_json(*s);
  }
  void poser_coffre(const StoredAccount& c) { ASSERT_TRUE(ecrire_fichier_etat(*coffre::chemin_fichier_coffre(c), "v")); }
  static Json arguments(std::initializer_list<std::pair<const char*, const char*>> l) {
    Json o = Json::object();
    for (auto& [k, v] : l) o[k] = v;
    return o;
  }
  std::filesystem::path dossier;
};

TEST_F(Comptes, EnregistrerLeCompte) {
  EXPECT_EQ(sauver(Json::array({"https://s.test", "zoe", "Zoé"}), "mdp"), nullptr);
  EXPECT_EQ(magasin->noms(), (std::set<std::string>{"account", CLE_COMMANDES}));
  EXPECT_EQ(magasin->valeur("account"), R"({"server":"https://s.test","username":"zoe","display_name":"Zoé","user_id":""})");
  EXPECT_EQ(json(appeler("credentials_account")), *lire_json(*magasin->valeur("account")));

  magasin->poser("mail-repli-refuse|" + CLE_COMMANDES, R"(["zoe@courriel.test"])");
  marquer_compte_refuse("https://s.test", "zoe");
  EXPECT_EQ(sauver({{"server", "https://s.test"}, {"username", "zoe"}}, "neuf"), nullptr);
  EXPECT_EQ(magasin->valeur(CLE_COMMANDES), "neuf");
  EXPECT_FALSE(magasin->valeur("mail-repli-refuse|" + CLE_COMMANDES));
  EXPECT_TRUE(json(appeler("credentials_auth_header", arguments({{"server", "https://s.test"}, {"username", "zoe"}})))
                  .is_string());

  auto r = appeler("credentials_save", {{"account", {{"server", "s"}}}, {"password", "p"}});
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().starts_with("invalid args `account` for command `credentials_save`: ")) << r.error();
}

TEST_F(Comptes, EnregistrerGardeLeCoffreDuMemeCompte) {
  struct Cas {
    std::string dans_account, dans_veille;  // the user name stored there (empty: nothing)
    std::string donne, attendu;             // coffre_sous given, coffre_sous stored
  } cas[] = {
      {"zoe", "", "", "ancien"},
      {"zoe2", "", "", ""},
      {"", "zoe", "", "ancien"},
      {"zoe", "", "donne", "donne"},
  };
  for (const auto& c : cas) {
    SetUp();
    if (!c.dans_account.empty())
      magasin->poser("account", *compte_en_json({"https://s.test", c.dans_account, "", "", "ancien"}));
    if (!c.dans_veille.empty())
      magasin->poser("account-veille", *compte_en_json({"https://s.test", c.dans_veille, "", "", "ancien"}));
    ASSERT_TRUE(enregistrer_compte({"https://s.test", "zoe", "", "", c.donne}, "p"));
    EXPECT_EQ(stocke()->coffre_sous, c.attendu) << c.dans_account << "/" << c.dans_veille << "/" << c.donne;
    TearDown();
  }
}

TEST_F(Comptes, EnregistrerOublieLeCompteRemplaceEtLeCompteEnVeille) {
  // Bob was signed in with a box; Eve sleeps with one. Zoé signs in.
  connecter({"https://s.test", "bob", "", "", ""}, "b");
  magasin->poser("mail-accounts|https://s.test|bob", R"(["x@x"])");
  magasin->poser("mail|https://s.test|bob|x@x", "px");
  magasin->poser("account-veille", *compte_en_json({"https://s.test", "eve", "", "", ""}));
  magasin->poser("https://s.test|eve", "e");
  magasin->poser("mail-accounts|https://s.test|eve", R"(["y@x"])");
  magasin->poser("mail|https://s.test|eve|y@x", "py");
  magasin->poser("cache-mail", "k");
  int copies = 0;
  crochets_comptes().fermer_copie_locale = [&] { return ++copies, true; };

  ASSERT_TRUE(enregistrer_compte(ZOE_COMMANDES, "z"));
  EXPECT_EQ(magasin->noms(), (std::set<std::string>{"account", CLE_COMMANDES}));
  EXPECT_GE(copies, 1);

  // The same account signed in again, and asleep as itself: nothing forgotten, the sleeping entry goes.
  magasin->poser("account-veille", *compte_en_json(ZOE_COMMANDES));
  magasin->poser("mail-accounts|" + CLE_COMMANDES, R"(["b@x"])");
  ASSERT_TRUE(enregistrer_compte(ZOE_COMMANDES, "z2"));
  EXPECT_EQ(magasin->noms(), (std::set<std::string>{"account", CLE_COMMANDES, "mail-accounts|" + CLE_COMMANDES}));
}

TEST_F(Comptes, EnregistrerEchoueSansRienChanger) {
  connecter({"https://s.test", "bob", "", "", ""}, "b");
  magasin->echec_ecriture = {CLE_COMMANDES};
  EXPECT_EQ(appeler("credentials_save", {{"account", ecrire_compte_json(ZOE_COMMANDES)}, {"password", "p"}}).error(),
            "écriture refusée : " + CLE_COMMANDES);
  EXPECT_EQ(stocke()->username, "bob");
  EXPECT_TRUE(magasin->valeur("https://s.test|bob"));
}

TEST_F(Comptes, RenommerSansEffet) {
  connecter(ZOE_COMMANDES, "mdp");
  auto avant = magasin->entrees();
  for (const char* nouveau : {"  \t", "zoe", " zoe "})
    EXPECT_EQ(json(appeler("credentials_renommer",
                           arguments({{"server", "https://s.test"}, {"ancien", "zoe"}, {"nouveau", nouveau}}))),
              nullptr)
        << nouveau;
  EXPECT_EQ(json(appeler("credentials_renommer",
                         arguments({{"server", "https://s.test"}, {"ancien", "bob"}, {"nouveau", "bob2"}}))),
            nullptr);
  magasin->effacer(CLE_COMMANDES);
  avant.erase(CLE_COMMANDES);
  EXPECT_EQ(json(appeler("credentials_renommer",
                         arguments({{"server", "https://s.test"}, {"ancien", "zoe"}, {"nouveau", "zoe2"}}))),
            nullptr);
  EXPECT_EQ(magasin->entrees(), avant);
}

TEST_F(Comptes, RenommerDeplaceToutEtGardeLeCoffre) {
  for (bool coffre : {false, true}) {
    SetUp();
    connecter(ZOE_COMMANDES, "mdp");
    ASSERT_TRUE(enregistrer_boite("b@x", "pb"));
    marquer_compte_refuse("https://s.test", "zoe2");
    if (coffre) poser_coffre(ZOE_COMMANDES);
    Json r = json(appeler("credentials_renommer",
                          arguments({{"server", "https://s.test"}, {"ancien", "zoe"}, {"nouveau", " zoe2 "}})));
    StoredAccount attendu{"https://s.test", "zoe2", "Zoé", "zoe2", coffre ? "zoe" : ""};
    EXPECT_EQ(r, ecrire_compte_json(attendu)) << coffre;
    EXPECT_EQ(stocke(), attendu);
    const std::string NEUVE = "https://s.test|zoe2";
    EXPECT_EQ(magasin->noms(), (std::set<std::string>{"account", NEUVE, "mail-accounts|" + NEUVE,
                                                      "mail|" + NEUVE + "|b@x"}));
    EXPECT_TRUE(*autorisation_basic("https://s.test", "zoe2"));  // refused mark emptied
    TearDown();
  }
}

TEST_F(Comptes, RenommerLeCompteEnVeille) {
  connecter({"https://s.test", "bob", "", "", ""}, "b");
  magasin->poser("account-veille", *compte_en_json(ZOE_COMMANDES));
  magasin->poser(CLE_COMMANDES, "z");
  auto r = json(appeler("credentials_renommer",
                        arguments({{"server", "https://s.test"}, {"ancien", "zoe"}, {"nouveau", "zed"}})));
  EXPECT_EQ(r["username"], "zed");
  EXPECT_EQ(stocke("account-veille")->username, "zed");
  EXPECT_EQ(stocke()->username, "bob");
  magasin->echec_lecture = {"account"};
  EXPECT_EQ(appeler("credentials_renommer",
                    arguments({{"server", "https://s.test"}, {"ancien", "zed"}, {"nouveau", "zoe"}}))
                .error(),
            "lecture refusée : account");
}

TEST_F(Comptes, Recuperer) {
  connecter(ZOE_COMMANDES, "mdp");
  magasin->vider_journal();
  auto recup = [&](const char* ancien) {
    return appeler("credentials_recuperer",
                   arguments({{"server", "https://s.test"}, {"username", "zoe"}, {"ancien", ancien}}));
  };
  EXPECT_EQ(json(recup(" ZOE ")), false);
  EXPECT_EQ(json(recup("   ")), false);
  EXPECT_EQ(magasin->journal(), std::vector<std::string>{});
  EXPECT_EQ(json(recup("zoe.avant")), false);  // nothing left under that name

  const std::string AVANT = "https://s.test|zoe.avant";
  magasin->poser(AVANT, "vieux");
  magasin->poser("mail-accounts|" + AVANT, R"(["b@x"])");
  magasin->poser("mail|" + AVANT + "|b@x", "pb");
  poser_coffre({"https://s.test", "zoe.avant", "", "", ""});
  EXPECT_EQ(json(recup(" zoe.avant ")), true);
  EXPECT_EQ(stocke()->coffre_sous, "zoe.avant");
  EXPECT_EQ(magasin->noms(), (std::set<std::string>{"account", CLE_COMMANDES, "mail-accounts|" + CLE_COMMANDES, "mail|" + CLE_COMMANDES + "|b@x"}));
  EXPECT_EQ(json(recup("zoe.avant")), false);
}

TEST_F(Comptes, DeconnexionSignaleLeMotDePasseGarde) {
  connecter(ZOE_COMMANDES, "mdp");
  ASSERT_TRUE(enregistrer_boite("b@x", "pb"));
  auto args = arguments({{"server", "https://s.test"}, {"username", "zoe"}});
  magasin->echec_effacement = {"mail|" + CLE_COMMANDES + "|b@x"};  // ignored
  EXPECT_EQ(json(appeler("credentials_clear", args)), nullptr);
  EXPECT_EQ(magasin->noms(), std::set<std::string>{"mail|" + CLE_COMMANDES + "|b@x"});

  connecter(ZOE_COMMANDES, "mdp");
  magasin->echec_effacement = {CLE_COMMANDES};
  EXPECT_EQ(appeler("credentials_clear", args).error(), "effacement refusé : " + CLE_COMMANDES);
  EXPECT_FALSE(magasin->valeur("account"));
}

TEST_F(Comptes, DeconnexionAvecUnNomNulNeTouchePasAuCompte) {
  using namespace std::string_literals;
  connecter(ZOE_COMMANDES, "mdp");
  ASSERT_TRUE(enregistrer_boite("b@x", "pb"));
  crochets_comptes().fermer_copie_locale = [this] { return magasin->noter("copie locale"), true; };
  crochets_comptes().reinitialiser_alertes = [this] { magasin->noter("alertes"); };
  const auto avant = magasin->entrees();
  for (auto [server, username] : {std::pair{"https://s.test\0x"s, "zoe"s}, {"https://s.test"s, "zoe\0"s}}) {
    SCOPED_TRACE(username);
    magasin->vider_journal();
    Json args = Json::object();
    args["server"] = server;
    args["username"] = username;
    auto r = appeler("credentials_clear", args);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), TEXTE_NOM_NUL);
    EXPECT_EQ(magasin->entrees(), avant);
    for (const auto& etape : magasin->journal()) EXPECT_TRUE(etape.starts_with("lire ")) << etape;
  }
}

TEST_F(Comptes, MiseEnVeilleOublie) {
  connecter(ZOE_COMMANDES, "mdp");
  EXPECT_EQ(json(appeler("credentials_mettre_en_veille", arguments({{"server", "x"}, {"username", "y"}}))), false);
  EXPECT_EQ(magasin->noms(), std::set<std::string>{CLE_COMMANDES});  // "account" gone; the named account had nothing

  connecter(ZOE_COMMANDES, "mdp");
  magasin->echec_lecture = {"account"};
  EXPECT_EQ(appeler("credentials_mettre_en_veille", arguments({{"server", "https://s.test"}, {"username", "zoe"}}))
                .error(),
            "lecture refusée : account");
  EXPECT_EQ(magasin->noms(), (std::set<std::string>{"account", CLE_COMMANDES}));
  magasin->echec_lecture.clear();
  EXPECT_EQ(json(appeler("credentials_mettre_en_veille", arguments({{"server", "https://s.test"}, {"username", "zoe"}}))),
            false);
  EXPECT_EQ(magasin->noms(), std::set<std::string>{});
}

TEST_F(Comptes, CompteEnVeille) {
  EXPECT_EQ(json(appeler("credentials_compte_en_veille")), nullptr);
  EXPECT_EQ(json(appeler("credentials_reveiller", {{"raison", "r"}})), nullptr);
  EXPECT_EQ(json(appeler("credentials_oublier_veille")), nullptr);

  magasin->poser("account-veille", *compte_en_json(ZOE_COMMANDES));
  magasin->poser(CLE_COMMANDES, "z");
  magasin->poser("mail-accounts|" + CLE_COMMANDES, "[]");
  EXPECT_EQ(json(appeler("credentials_compte_en_veille")), ecrire_compte_json(ZOE_COMMANDES));
  EXPECT_EQ(appeler("credentials_reveiller", {{"raison", "r"}}).error(), "Aucune vérification biométrique sur ce système.");
  EXPECT_EQ(json(appeler("credentials_oublier_veille")), nullptr);
  EXPECT_EQ(magasin->noms(), std::set<std::string>{});

  magasin->poser("account-veille", "[");
  EXPECT_FALSE(appeler("credentials_oublier_veille"));
  EXPECT_TRUE(magasin->valeur("account-veille"));
}

TEST_F(Comptes, Connu) {
  auto connu = [&](const char* s, const char* u) {
    return json(appeler("credentials_connu", arguments({{"server", s}, {"username", u}})));
  };
  EXPECT_EQ(connu("https://s.test", "zoe"), false);
  magasin->poser("mail-accounts|https://s.test|liste", "[]");
  poser_coffre({"https://s.test", "coffre", "", "", ""});
  magasin->poser("account-veille", *compte_en_json({"https://s.test", "veille", "", "", ""}));
  connecter(ZOE_COMMANDES, "z");
  for (const char* u : {"zoe", "veille", "liste", "coffre"}) EXPECT_EQ(connu("https://s.test", u), true) << u;
  EXPECT_EQ(connu("https://s.test/", "zoe"), false);
  magasin->echec_lecture = {"account", "account-veille", "mail-accounts|https://s.test|zoe"};
  EXPECT_EQ(connu("https://s.test", "zoe"), false);
}

TEST_F(Comptes, Identite) {
  auto identite = [&](const char* u, const char* id) {
    return appeler("credentials_identite", arguments({{"server", "https://s.test"}, {"username", u}, {"userId", id}}));
  };
  EXPECT_EQ(json(identite("zoe", "z@x")), false);
  connecter(ZOE_COMMANDES, "z");
  magasin->vider_journal();
  for (const char* id : {" zoe@courriel.test ", "", "  "}) EXPECT_EQ(json(identite("zoe", id)), false) << id;
  EXPECT_EQ(json(identite("bob", "b@x")), false);
  for (auto& l : magasin->journal()) EXPECT_TRUE(l.starts_with("lire ")) << l;
  EXPECT_EQ(json(identite("zoe", " zoe@ailleurs.test\n")), true);
  EXPECT_EQ(stocke()->user_id, "zoe@ailleurs.test");
}

TEST_F(Comptes, EnTeteEtRefus) {
  auto args = arguments({{"server", "https://s.test"}, {"username", "zoe"}});
  EXPECT_EQ(json(appeler("credentials_auth_header", args)), nullptr);
  connecter(ZOE_COMMANDES, "z");
  EXPECT_EQ(json(appeler("credentials_auth_header", args)), "Basic em9lOno=");
  EXPECT_EQ(json(appeler("credentials_refuse", args)), nullptr);
  EXPECT_EQ(json(appeler("credentials_auth_header", args)), nullptr);
  EXPECT_EQ(json(appeler("credentials_backend")), "Trousseau du système (GNOME Keyring ou KWallet)");
  EXPECT_EQ(json(appeler("biometrie_disponible")), nullptr);
  magasin->echec_lecture = {"account"};
  EXPECT_EQ(appeler("credentials_auth_header", args).error(), "lecture refusée : account");
}

}  // namespace
}  // namespace velto::comptes::essais
