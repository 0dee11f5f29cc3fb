#include "services/requetes_http.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

#include "aide/services/aide.hpp"
#include "aide/services/aide_requetes_http.hpp"
#include "commun/texte.hpp"
#include "services/reseau.hpp"

namespace velto::services {
namespace {

using namespace essais_http;

TEST(ServicesHttp, DecodagePourcent) {
  struct Cas {
    std::string entree, sortie;
  };
  for (const auto& c : std::vector<Cas>{{"%41", "A"},
                                        {"%4", "%4"},
                                        {"a%", "a%"},
                                        {"%zz%4G", "%zz%4G"},
                                        {"%2B+", "++"},
                                        {"%C3%A9", "é"},
                                        {"%c3%a9", "é"},
                                        {"%FF", "\uFFFD"},
                                        {"%%41", "%A"}})
    EXPECT_EQ(decoder_pourcent_reseau(c.entree), c.sortie) << c.entree;
}

TEST(ServicesHttp, CorpsRecu) {
  EXPECT_EQ(lire_corps_recu(socle::Octets{std::string("\0\xff", 2)}), std::string("\0\xff", 2));
  EXPECT_EQ(lire_corps_recu(Json(nullptr)), "");
  EXPECT_EQ(lire_corps_recu(Json::array()), "");
  EXPECT_EQ(lire_corps_recu(*lire_json("[0,65,255]")), std::string("\0A\xff", 3));
  struct Cas {
    std::string json, erreur;
  };
  for (const auto& c : std::vector<Cas>{
           {"[1,256]", "Contenu reçu illisible : 256 n’est pas un octet."},
           {"[-1]", "Contenu reçu illisible : -1 n’est pas un octet."},
           {"[1.5]", "Contenu reçu illisible : 1.5 n’est pas un octet."},
           {"[1.0]", "Contenu reçu illisible : 1.0 n’est pas un octet."},
           {"[\"a\"]", "Contenu reçu illisible : \"a\" n’est pas un octet."},
           {"\"abc\"", "Contenu reçu illisible : ni binaire ni tableau d’octets."},
           {"{}", "Contenu reçu illisible : ni binaire ni tableau d’octets."},
           {"true", "Contenu reçu illisible : ni binaire ni tableau d’octets."},
           {"3", "Contenu reçu illisible : ni binaire ni tableau d’octets."},
       })
    EXPECT_EQ(lire_corps_recu(*lire_json(c.json)).error(), c.erreur) << c.json;
}

TEST(ServicesHttp, EntetesDeReponseFiltres) {
  std::vector<std::pair<std::string, std::string>> e = {
      {"content-length", "3"}, {"transfer-encoding", "chunked"}, {"content-encoding", "br"},
      {"x-vide", ""},          {"x-latin", "caf\xe9"},           {"x-tab", "a\tb"},
      {"x-a", "1"},            {"x-a", "2"},                     {"x-ctl", "a\x01"}};
  EXPECT_EQ(filtrer_en_tetes_reponse(e), (std::vector<std::pair<std::string, std::string>>{
                                             {"x-vide", ""}, {"x-tab", "a\tb"}, {"x-a", "1"}, {"x-a", "2"}}));
  auto r = construire_reponse(404, {{"a", "b"}}, std::string("\0z", 2));
  const std::string tete = R"({"status":404,"headers":[["a","b"]]})";
  EXPECT_EQ(r, std::string("\0\0\0", 3) + char(tete.size()) + tete + std::string("\0z", 2));
}

TEST(ServicesHttp, RefusAvantLeReseau) {
  // 1. The description header.
  EXPECT_EQ(commande_http_requete({.nom = "http_requete"}).error(), "Requête sans description.");
  socle::Appel a{.nom = "http_requete"};
  a.entetes.emplace_back("x-velto-requete", "caf\xc3\xa9");
  EXPECT_EQ(commande_http_requete(a).error(), "Requête sans description.");
  a.entetes = {{"x-velto-requete", ""}};
  EXPECT_TRUE(commande_http_requete(a).error().starts_with("Description de requête illisible : "));
  // 2. The description.
  struct Cas {
    std::string texte, erreur;
  };
  for (const auto& c : std::vector<Cas>{
           {R"({"url":"https://velto.test/","method":"GET"})", "clé « headers » absente"},
           {R"({"url":"https://velto.test/","url":"x","method":"GET","headers":[]})", "clé en double « url »"},
           {R"({"url":1,"method":"GET","headers":[]})", "« url » : un texte attendu"},
           {R"({"url":"u","method":"GET","headers":[["a"]]})", "chaque en-tête"},
           {R"(["https://velto.test/","GET"])", "un tableau de 3 éléments attendu"},
           {R"({"url":"u","method":"GET","headers":[]} x)", ""},
       }) {
    socle::Appel b{.nom = "http_requete"};
    b.entetes.emplace_back("x-velto-requete", velto::essais::encoder_pourcent(c.texte));
    auto e = commande_http_requete(b).error();
    EXPECT_TRUE(e.starts_with("Description de requête illisible : ")) << c.texte << " → " << e;
    EXPECT_NE(e.find(c.erreur), std::string::npos) << c.texte << " → " << e;
  }
  // 3. Body, before the address.
  EXPECT_EQ(requete(description("http://ailleurs.test/"), Json("texte")).error(),
            "Contenu reçu illisible : ni binaire ni tableau d’octets.");
  // 4. The address.
  EXPECT_EQ(requete(description("https://velto.test.evil.test/x")).error(),
            "Adresse refusée : https://velto.test.evil.test");
  EXPECT_EQ(requete(description("http://api.velto.test/")).error(), "Adresse refusée : http://api.velto.test");
  EXPECT_EQ(requete(description("https://alice:pw@api.velto.test/")).error(), "Adresse refusée : https://api.velto.test");
  EXPECT_EQ(requete(description("pas une adresse")).error(), "Adresse illisible : pas une adresse");
  EXPECT_EQ(requete(description("api.velto.test")).error(), "Adresse illisible : api.velto.test");
  // 5. The method, shown as received.
  for (std::string m : {"", "GE T", "get\r\n", "É"})
    EXPECT_EQ(requete(description("https://api.velto.test/", m)).error(), "Méthode refusée : " + m) << m;
  // An extra key is ignored and the array form is the same description.
  auto d = lire_description(R"({"url":"u","method":"m","headers":[["a","b"]],"autre":1})");
  ASSERT_TRUE(d);
  auto t = lire_description(R"(["u","m",[["a","b"]]])");
  ASSERT_TRUE(t);
  EXPECT_EQ(d->headers, t->headers);
}

}  // namespace
}  // namespace velto::services
