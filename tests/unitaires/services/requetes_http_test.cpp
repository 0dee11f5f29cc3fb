#include "services/requetes_http.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

#include "aide.hpp"
#include "commun/texte.hpp"
#include "services/reseau.hpp"

namespace velto::services {
namespace {

shell::ReponseCommande requete(const Json& description, shell::Charge corps = Json(nullptr)) {
  shell::Appel a{.nom = "http_requete", .charge = std::move(corps)};
  a.entetes.emplace_back("X-Velto-Requete", velto::essais::encoder_pourcent(ecrire_json(description)));
  return commande_http_requete(a);
}

struct Reponse {
  std::uint32_t longueur_tete = 0;
  Json tete;
  std::string corps;
};

Reponse decouper(const shell::ReponseCommande& r) {
  EXPECT_TRUE(r) << (r ? "" : r.error());
  if (!r || !std::holds_alternative<shell::Octets>(*r)) return {};
  const std::string& o = std::get<shell::Octets>(*r).donnees;
  Reponse x;
  x.longueur_tete = std::uint32_t(static_cast<unsigned char>(o[0])) << 24 |
                    std::uint32_t(static_cast<unsigned char>(o[1])) << 16 |
                    std::uint32_t(static_cast<unsigned char>(o[2])) << 8 | static_cast<unsigned char>(o[3]);
  x.tete = *lire_json(o.substr(4, x.longueur_tete));
  x.corps = o.substr(4 + x.longueur_tete);
  return x;
}

Json description(const std::string& url, const std::string& methode = "GET", Json entetes = Json::array()) {
  return Json{{"url", url}, {"method", methode}, {"headers", entetes}};
}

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
  EXPECT_EQ(lire_corps_recu(shell::Octets{std::string("\0\xff", 2)}), std::string("\0\xff", 2));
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
  shell::Appel a{.nom = "http_requete"};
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
    shell::Appel b{.nom = "http_requete"};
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

// The tests below need the local HTTPS server (tests/integration/services_http.sh).
class ServicesHttpsServeur : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::getenv("VELTO_SERVEUR_HTTPS")) GTEST_SKIP() << "sans le serveur HTTPS de test";
  }
};

Json echo(const Reponse& r) { return *lire_json(r.corps); }

std::vector<std::string> valeurs(const Json& echo, std::string_view nom) {
  std::vector<std::string> r;
  for (const auto& p : echo["headers"])
    if (egal_sans_casse_ascii(p[0].get<std::string>(), nom)) r.push_back(p[1]);
  return r;
}

std::string hex(std::string_view s) {
  std::string r;
  for (unsigned char c : s) r += fmt::format("{:02x}", c);
  return r;
}

TEST_F(ServicesHttpsServeur, StatutEntetesEtCorpsExacts) {
  auto r = decouper(requete(description("https://api.velto.test/echo/chemin?q=1", "post",
                                        Json::array({Json::array({"X-Un", "1"}), Json::array({"x-un", "2"}),
                                                     Json::array({"Host", "evil.test"}),
                                                     Json::array({"CONNECTION", "close"}),
                                                     Json::array({"Content-Length", "999"}),
                                                     Json::array({"accept-ENCODING", "identity"}),
                                                     Json::array({"X-Vide", ""})})),
                            shell::Octets{std::string("\0\x01\xfe\xff", 4)}));
  ASSERT_EQ(r.tete["status"], 200);
  EXPECT_EQ(ecrire_json(r.tete).size(), r.longueur_tete);
  auto e = echo(r);
  EXPECT_EQ(e["method"], "POST");
  EXPECT_EQ(e["path"], "/echo/chemin?q=1");
  EXPECT_EQ(e["body_hex"], "0001feff");
  EXPECT_EQ(valeurs(e, "x-un"), (std::vector<std::string>{"1", "2"}));
  EXPECT_EQ(valeurs(e, "host"), (std::vector<std::string>{"api.velto.test"}));
  EXPECT_EQ(valeurs(e, "connection"), std::vector<std::string>{});
  EXPECT_EQ(valeurs(e, "content-length"), (std::vector<std::string>{"4"}));
  EXPECT_EQ(valeurs(e, "accept-encoding"), (std::vector<std::string>{"gzip,br"}));
  EXPECT_EQ(valeurs(e, "accept"), (std::vector<std::string>{"*/*"}));
  EXPECT_EQ(valeurs(e, "x-vide"), (std::vector<std::string>{""}));
  EXPECT_EQ(valeurs(e, "user-agent"), std::vector<std::string>{});
  EXPECT_EQ(valeurs(e, "content-type"), std::vector<std::string>{});
  bool type = false;
  for (const auto& p : r.tete["headers"]) {
    for (char c : p[0].get<std::string>()) EXPECT_FALSE(c >= 'A' && c <= 'Z') << p[0];
    EXPECT_NE(p[0], "content-length");
    type = type || (p[0] == "content-type" && p[1] == "application/json");
  }
  EXPECT_TRUE(type);
}

TEST_F(ServicesHttpsServeur, MethodesCorpsVidesEtStatutsDErreur) {
  // An empty body sends none; a JSON [] is the same; the method is upper-cased.
  for (shell::Charge corps : {shell::Charge(shell::Octets{}), shell::Charge(Json::array())}) {
    auto e = echo(decouper(requete(description("https://api.velto.test/echo", "post"), corps)));
    EXPECT_EQ(e["method"], "POST");
    EXPECT_EQ(e["body_hex"], "");
  }
  auto dav = echo(decouper(requete(description("https://cloud.nuage.test:8443/echo", "propfind",
                                               Json::array({Json::array({"Depth", "1"})})),
                               *lire_json("[60,97,47,62]"))));
  EXPECT_EQ(dav["method"], "PROPFIND");
  EXPECT_EQ(dav["body_hex"], hex("<a/>"));
  EXPECT_EQ(valeurs(dav, "host"), (std::vector<std::string>{"cloud.nuage.test:8443"}));
  for (int statut : {404, 500, 201}) {
    auto r = decouper(requete(description(fmt::format("https://velto.test/statut/{}", statut))));
    EXPECT_EQ(r.tete["status"], statut);
    EXPECT_EQ(r.corps, fmt::format("statut {}", statut));
  }
}

TEST_F(ServicesHttpsServeur, CorpsCompressesEtEntetesEtranges) {
  std::string attendu;
  for (int i = 0; i < 20; ++i) attendu += "Bonjour, voici un corps compressé. ";
  for (std::string chemin : {"gzip", "br"}) {
    auto r = decouper(requete(description("https://api.velto.test/" + chemin)));
    EXPECT_EQ(r.tete["status"], 200) << chemin;
    EXPECT_EQ(r.corps, attendu) << chemin;
    for (const auto& p : r.tete["headers"]) EXPECT_NE(p[0], "content-encoding");
  }
  auto r = decouper(requete(description("https://api.velto.test/entetes")));
  std::vector<std::pair<std::string, std::string>> vus;
  for (const auto& p : r.tete["headers"])
    if (p[0].get<std::string>().starts_with("x-")) vus.emplace_back(p[0], p[1]);
  EXPECT_EQ(vus, (std::vector<std::pair<std::string, std::string>>{{"x-vide", ""},
                                                                   {"x-double", "un"},
                                                                   {"x-double", "deux"},
                                                                   {"x-mixed-case", "Valeur Avec  Espaces"},
                                                                   {"x-tab", "a\tb"}}));
}

TEST_F(ServicesHttpsServeur, RedirectionsVerifieesAChaqueSaut) {
  // Trusted target: followed; only the final response's headers come back; 303 turns POST into GET.
  auto r = decouper(requete(description("https://api.velto.test/redirige?code=303&vers=https://cloud.nuage.test/echo",
                                        "POST",
                                        Json::array({Json::array({"Authorization", "Basic c2VjcmV0"}),
                                                     Json::array({"Content-Type", "text/plain"}),
                                                     Json::array({"X-Garde", "oui"})})),
                            shell::Octets{"corps"}));
  ASSERT_EQ(r.tete["status"], 200);
  EXPECT_EQ(echo(r)["method"], "GET");
  EXPECT_EQ(echo(r)["body_hex"], "");
  // Another origin: the credentials stay behind; the body's headers go with the body.
  EXPECT_EQ(valeurs(echo(r), "authorization"), std::vector<std::string>{});
  EXPECT_EQ(valeurs(echo(r), "content-type"), std::vector<std::string>{});
  EXPECT_EQ(valeurs(echo(r), "x-garde"), (std::vector<std::string>{"oui"}));
  EXPECT_EQ(valeurs(echo(r), "host"), (std::vector<std::string>{"cloud.nuage.test"}));
  for (const auto& p : r.tete["headers"]) EXPECT_NE(p[0], "x-redirection");
  // 307 keeps the method and the body; a relative Location is resolved.
  auto k = echo(decouper(requete(description("https://api.velto.test/redirige?code=307&vers=/echo/ici", "PUT",
                                             Json::array({Json::array({"Authorization", "Bearer x"})})),
                                 shell::Octets{"garde"})));
  EXPECT_EQ(k["method"], "PUT");
  EXPECT_EQ(valeurs(k, "authorization"), (std::vector<std::string>{"Bearer x"}));
  EXPECT_EQ(k["path"], "/echo/ici");
  EXPECT_EQ(k["body_hex"], hex("garde"));
  // Untrusted host, plain http, user information: refused, never contacted.
  EXPECT_EQ(requete(description("https://api.velto.test/redirige?vers=https://imap.ancien.test/echo")).error(),
            "Adresse refusée : https://imap.ancien.test");
  EXPECT_EQ(requete(description("https://api.velto.test/redirige?vers=http://cloud.nuage.test/echo")).error(),
            "Adresse refusée : http://cloud.nuage.test");
  EXPECT_EQ(requete(description("https://api.velto.test/redirige?vers=https://a%40b@cloud.nuage.test/echo")).error(),
            "Adresse refusée : https://cloud.nuage.test");
  auto vus = echo(decouper(requete(description("https://velto.test/vus"))));
  for (const auto& h : vus) EXPECT_EQ(h.get<std::string>().find("imap.ancien.test"), std::string::npos) << h;
  // A redirect loop stops after ten hops.
  EXPECT_EQ(requete(description("https://api.velto.test/boucle")).error(),
            "Le serveur ne répond pas : plus de 10 redirections");
}

TEST_F(ServicesHttpsServeur, EntetesInvalidesEtServeurInjoignable) {
  for (auto paire : {Json::array({"X-A", "a\r\nX-Injecte: 1"}), Json::array({"X A", "v"}), Json::array({"X-N", std::string("a\0b", 3)})}) {
    auto e = requete(description("https://api.velto.test/echo", "GET", Json::array({paire})));
    ASSERT_FALSE(e) << paire.dump();
    EXPECT_TRUE(e.error().starts_with("Le serveur ne répond pas : ")) << e.error();
  }
  // No server on this port.
  auto e = requete(description("https://api.velto.test:9/echo"));
  ASSERT_FALSE(e);
  EXPECT_TRUE(e.error().starts_with("Le serveur ne répond pas : ")) << e.error();
}

}  // namespace
}  // namespace velto::services
