#include <gtest/gtest.h>

#include "comptes/credentials.hpp"
#include "aide/comptes/magasin_memoire.hpp"

namespace velto::comptes::essais {
namespace {

TEST(CompteStocke, FormesLues) {
  struct Cas {
    const char* json;
    StoredAccount attendu;
  } cas[] = {
      {R"({"server":"https://s","username":"u"})", {"https://s", "u", "", "", ""}},
      {R"(["https://s","u"])", {"https://s", "u", "", "", ""}},
      {R"(["s","u","Nom"])", {"s", "u", "Nom", "", ""}},
      {R"(["s","u","Nom","id@x"])", {"s", "u", "Nom", "id@x", ""}},
      {R"(["s","u","Nom","id@x","ancien"])", {"s", "u", "Nom", "id@x", "ancien"}},
      {" \t\r\n{\"coffre_sous\":\"c\",\"user_id\":\"i\",\"username\":\"u\",\"server\":\"s\"}\n",
       {"s", "u", "", "i", "c"}},
      {R"({"server":"s","username":"u","autre":null,"encore":[1,{"x":2}]})", {"s", "u", "", "", ""}},
      {R"({"server":"s","username":"é ü","display_name":"Zoé"})", {"s", "é ü", "Zoé", "", ""}},
  };
  for (const auto& c : cas) {
    auto r = lire_compte_json(c.json);
    ASSERT_TRUE(r) << c.json << " : " << r.error();
    EXPECT_EQ(*r, c.attendu) << c.json;
  }
}

TEST(CompteStocke, FormesRefusees) {
  for (const char* json : {
           R"({"server":"s","server":"t","username":"u"})",
           R"({"username":"u"})",
           R"({"server":"s"})",
           R"({"server":"s","username":null})",
           R"({"server":"s","username":"u","user_id":3})",
           R"({"server":"s","username":"u"} x)",
           R"({"server":"s","username":"u"}{})",
           R"(["s"])",
           R"(["s","u","a","b","c","d"])",
           R"(["s",1])",
           R"([])",
           R"("s|u")",
           "null",
           "",
       }) {
    auto r = lire_compte_json(json);
    EXPECT_FALSE(r) << json;
    if (!r) {
      EXPECT_FALSE(r.error().empty());
    }
  }
}

TEST(CompteStocke, EcritureCompacteDansLOrdre) {
  StoredAccount c{"https://s/", "Zoé", "Zoé \"Z\"", "zoe@x", ""};
  auto j = compte_en_json(c);
  ASSERT_TRUE(j);
  EXPECT_EQ(*j, R"({"server":"https://s/","username":"Zoé","display_name":"Zoé \"Z\"","user_id":"zoe@x"})");
  EXPECT_EQ(*lire_compte_json(*j), c);
  c.coffre_sous = "zoe.ancien";
  EXPECT_EQ(*compte_en_json(c),
            R"({"server":"https://s/","username":"Zoé","display_name":"Zoé \"Z\"","user_id":"zoe@x","coffre_sous":"zoe.ancien"})");
  EXPECT_EQ(*lire_compte_json(*compte_en_json(c)), c);
  EXPECT_EQ(ecrire_json(ecrire_compte_optionnel(std::nullopt)), "null");
}

TEST(CleCompte, BruteEtNormalisee) {
  EXPECT_EQ(cle_brute(" https://s.test// ", " u "), " https://s.test// | u ");
  struct Cas {
    const char* server;
    const char* user;
  } memes[] = {
      {"https://s.test", "u"},
      {" https://s.test// ", " u "},
      {"\u00a0https://s.test/\u3000", "\tu\u2028"},
      {"https://s.test///", "u\n"},
  };
  for (const auto& c : memes) EXPECT_EQ(cle_trousseau_compte(c.server, c.user), "https://s.test|u") << c.server;
  // Only trailing slashes go, and only after the blanks.
  EXPECT_EQ(cle_trousseau_compte("https://s.test/ x/", "u"), "https://s.test/ x|u");
  EXPECT_EQ(cle_trousseau_compte("/s/ /", "u"), "/s/ |u");
}

TEST(AdresseDuCompte, IdentifiantOuNom) {
  struct Cas {
    const char* user_id;
    const char* attendu;
  } cas[] = {
      {"  zoe@courriel.test \n", "zoe@courriel.test"},
      {"zoe", " Zoe "},
      {"", " Zoe "},
      {"   ", " Zoe "},
  };
  for (const auto& c : cas)
    EXPECT_EQ(adresse_du_compte({"s", " Zoe ", "", c.user_id, ""}), c.attendu) << c.user_id;
}

using ContexteDuCompte = AvecMagasin;

TEST_F(ContexteDuCompte, ValeurBasicEtCompteRefuse) {
  magasin->poser("https://s.test/|u:x", "mdp");
  auto b = autorisation_basic("https://s.test/", "u:x");
  ASSERT_TRUE(b && *b);
  EXPECT_EQ(**b, "Basic dTp4Om1kcA==");  // base64 of "u:x:mdp"

  marquer_compte_refuse("https://s.test/", "u:x");
  // Refused under its normalised key: another spelling of the same account is refused too.
  EXPECT_EQ(*autorisation_basic("https://s.test", " u:x"), std::nullopt);
  EXPECT_EQ(*autorisation_basic("https://s.test/", "u:x"), std::nullopt);
  marquer_compte_refuse("https://autre.test", "u:x");  // one mark at a time
  EXPECT_EQ(**autorisation_basic("https://s.test/", "u:x"), "Basic dTp4Om1kcA==");
  marquer_compte_refuse("https://s.test", "u:x");
  oublier_refus_compte();
  EXPECT_EQ(**autorisation_basic("https://s.test/", "u:x"), "Basic dTp4Om1kcA==");
  // The password is read under the key as given.
  EXPECT_EQ(*autorisation_basic("https://s.test", "u:x"), std::nullopt);
  magasin->echec_lecture.insert("https://s.test/|u:x");
  EXPECT_EQ(autorisation_basic("https://s.test/", "u:x").error(), "lecture refusée : https://s.test/|u:x");
}

TEST_F(ContexteDuCompte, CompteCourantEtSaCle) {
  EXPECT_EQ(compte_courant(), std::nullopt);
  EXPECT_EQ(cle_compte_courant().error(), "Aucun compte n’est connecté sur cet ordinateur.");

  StoredAccount c{"https://s.test/", "u", "U", "", ""};
  magasin->poser("account", *compte_en_json(c));
  EXPECT_EQ(*cle_compte_courant(), "https://s.test/|u");
  EXPECT_EQ(compte_courant(), std::nullopt);  // no password: no context
  EXPECT_EQ(*compte_correspondant("https://s.test/", "u"), std::nullopt);

  magasin->poser("https://s.test/|u", "pw");
  auto ctx = compte_courant();
  ASSERT_TRUE(ctx);
  EXPECT_EQ(ctx->compte, c);
  EXPECT_EQ(ctx->autorisation, "Basic dTpwdw==");
  EXPECT_EQ(ctx->cle, "https://s.test|u");
  EXPECT_EQ(*compte_correspondant("https://s.test", "u"), std::nullopt);  // another account, byte for byte

  marquer_compte_refuse("https://s.test", "u");
  EXPECT_EQ(compte_courant(), std::nullopt);
  oublier_refus_compte();

  magasin->poser("account", "{\"server\":\"s\"");
  EXPECT_EQ(compte_courant(), std::nullopt);
  EXPECT_FALSE(cle_compte_courant());
  EXPECT_FALSE(compte_correspondant("s", "u"));
  magasin->echec_lecture.insert("account");
  EXPECT_EQ(cle_compte_courant().error(), "lecture refusée : account");
  EXPECT_EQ(compte_courant(), std::nullopt);
}

}  // namespace
}  // namespace velto::comptes::essais
