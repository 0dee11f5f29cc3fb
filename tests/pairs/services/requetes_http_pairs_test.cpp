// The http_requete command against the local HTTPS server that
// tests/integration/services_http.sh starts.
#include "services/requetes_http.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "aide/services/aide_requetes_http.hpp"
#include "commun/texte.hpp"
#include "services/reseau.hpp"

namespace velto::services {
namespace {

using namespace essais_http;

// The tests below need the local HTTPS server (tests/integration/services_http.sh).
class ServicesHttpsServeur : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::getenv("VELTO_SERVEUR_HTTPS")) GTEST_SKIP() << "sans le serveur HTTPS de test";
  }
};

// Parses the server's account of the request. Only for answers whose body is JSON, since the parse
// result is dereferenced directly.
Json echo(const Reponse& r) { return *lire_json(r.corps); }

// The server lists headers as [name, value] pairs, so repeats and their order survive. An empty
// vector means that the header was not sent; a vector holding "" means that it was sent without a
// value.
std::vector<std::string> valeurs(const Json& echo, std::string_view nom) {
  std::vector<std::string> r;
  for (const auto& p : echo["headers"])
    if (egal_sans_casse_ascii(p[0].get<std::string>(), nom)) r.push_back(p[1]);
  return r;
}

// The unsigned char matters: the byte 0xfe is then 254 and prints as "fe", while a signed char
// would hold -2.
std::string hex(std::string_view s) {
  std::string r;
  for (unsigned char c : s) r += fmt::format("{:02x}", c);
  return r;
}

TEST_F(ServicesHttpsServeur, StatutEntetesEtCorpsExacts) {
  // The headers mix some that must pass with some that the client sets by itself. Pairs are
  // spelled Json::array because a bare brace list of string pairs would build an object, not an
  // ordered list. The body is given its length, 4, since its first byte is NUL and would end a
  // plain literal.
  auto r = decouper(requete(description("https://api.velto.test/echo/chemin?q=1", "post",
                                        Json::array({Json::array({"X-Un", "1"}), Json::array({"x-un", "2"}),
                                                     Json::array({"Host", "evil.test"}),
                                                     Json::array({"CONNECTION", "close"}),
                                                     Json::array({"Content-Length", "999"}),
                                                     Json::array({"accept-ENCODING", "identity"}),
                                                     Json::array({"X-Vide", ""})})),
                            socle::Octets{std::string("\0\x01\xfe\xff", 4)}));
  ASSERT_EQ(r.tete["status"], 200);
  // The parsed head, written out again, must have the length found in the answer: compact JSON
  // with nothing around it.
  EXPECT_EQ(ecrire_json(r.tete).size(), r.longueur_tete);
  auto e = echo(r);
  EXPECT_EQ(e["method"], "POST");
  EXPECT_EQ(e["path"], "/echo/chemin?q=1");
  EXPECT_EQ(e["body_hex"], "0001feff");
  EXPECT_EQ(valeurs(e, "x-un"), (std::vector<std::string>{"1", "2"}));
  EXPECT_EQ(valeurs(e, "host"), (std::vector<std::string>{"api.velto.test"}));
  EXPECT_EQ(valeurs(e, "connection"), std::vector<std::string>{});
  // The caller's 999 gives way to the real size, 4 bytes; sent as it was, it would leave the
  // server waiting for 995 more.
  EXPECT_EQ(valeurs(e, "content-length"), (std::vector<std::string>{"4"}));
  EXPECT_EQ(valeurs(e, "accept-encoding"), (std::vector<std::string>{"gzip,br"}));
  EXPECT_EQ(valeurs(e, "accept"), (std::vector<std::string>{"*/*"}));
  EXPECT_EQ(valeurs(e, "x-vide"), (std::vector<std::string>{""}));
  EXPECT_EQ(valeurs(e, "user-agent"), std::vector<std::string>{});
  EXPECT_EQ(valeurs(e, "content-type"), std::vector<std::string>{});
  bool type = false;
  for (const auto& p : r.tete["headers"]) {
    // Response header names come back without ASCII capitals, so callers can compare them
    // directly.
    for (char c : p[0].get<std::string>()) EXPECT_FALSE(c >= 'A' && c <= 'Z') << p[0];
    EXPECT_NE(p[0], "content-length");
    type = type || (p[0] == "content-type" && p[1] == "application/json");
  }
  EXPECT_TRUE(type);
}

TEST_F(ServicesHttpsServeur, MethodesCorpsVidesEtStatutsDErreur) {
  // An empty body sends none; a JSON [] is the same; the method is upper-cased.
  for (socle::Charge corps : {socle::Charge(socle::Octets{}), socle::Charge(Json::array())}) {
    auto e = echo(decouper(requete(description("https://api.velto.test/echo", "post"), corps)));
    EXPECT_EQ(e["method"], "POST");
    EXPECT_EQ(e["body_hex"], "");
  }
  // The JSON array gives the body as byte values: 60, 97, 47 and 62 spell the small XML element
  // whose hex is checked below. The port is not the https default, so it must stay in the Host
  // header.
  auto dav = echo(decouper(requete(description("https://cloud.nuage.test:8443/echo", "propfind",
                                               Json::array({Json::array({"Depth", "1"})})),
                               *lire_json("[60,97,47,62]"))));
  EXPECT_EQ(dav["method"], "PROPFIND");
  EXPECT_EQ(dav["body_hex"], hex("<a/>"));
  EXPECT_EQ(valeurs(dav, "host"), (std::vector<std::string>{"cloud.nuage.test:8443"}));
  // An HTTP error status is still an answer: the call succeeds and hands over the status and the
  // body.
  for (int statut : {404, 500, 201}) {
    auto r = decouper(requete(description(fmt::format("https://velto.test/statut/{}", statut))));
    EXPECT_EQ(r.tete["status"], statut);
    EXPECT_EQ(r.corps, fmt::format("statut {}", statut));
  }
}

TEST_F(ServicesHttpsServeur, CorpsCompressesEtEntetesEtranges) {
  std::string attendu;
  for (int i = 0; i < 20; ++i) attendu += "Bonjour, voici un corps compressé. ";
  // The client asks for gzip and br itself, so it must undo them. The body comes back decoded, and
  // content-encoding is removed because it would no longer be true of that body.
  for (std::string chemin : {"gzip", "br"}) {
    auto r = decouper(requete(description("https://api.velto.test/" + chemin)));
    EXPECT_EQ(r.tete["status"], 200) << chemin;
    EXPECT_EQ(r.corps, attendu) << chemin;
    for (const auto& p : r.tete["headers"]) EXPECT_NE(p[0], "content-encoding");
  }
  auto r = decouper(requete(description("https://api.velto.test/entetes")));
  std::vector<std::pair<std::string, std::string>> vus;
  // Only the x- headers are compared, so the others that the server sends don't matter. The order,
  // the repeated name, the empty value, the double space and the tab must all survive.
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
                            socle::Octets{"corps"}));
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
                                 socle::Octets{"garde"})));
  EXPECT_EQ(k["method"], "PUT");
  // The relative target stays on the same origin, so the Authorization header goes along, unlike
  // in the 303 case above.
  EXPECT_EQ(valeurs(k, "authorization"), (std::vector<std::string>{"Bearer x"}));
  EXPECT_EQ(k["path"], "/echo/ici");
  EXPECT_EQ(k["body_hex"], hex("garde"));
  // Untrusted host, plain http, user information: refused, never contacted.
  EXPECT_EQ(requete(description("https://api.velto.test/redirige?vers=https://imap.ancien.test/echo")).error(),
            "Adresse refusée : https://imap.ancien.test");
  // The 303 case reached this same host over https, so here the scheme alone brings the refusal.
  EXPECT_EQ(requete(description("https://api.velto.test/redirige?vers=http://cloud.nuage.test/echo")).error(),
            "Adresse refusée : http://cloud.nuage.test");
  // %40 is an encoded at sign, so it belongs to the user part and the host is still an accepted
  // one. The user part alone brings the refusal, and the message leaves it out.
  EXPECT_EQ(requete(description("https://api.velto.test/redirige?vers=https://a%40b@cloud.nuage.test/echo")).error(),
            "Adresse refusée : https://cloud.nuage.test");
  // The server's own list of what it has seen. An error message alone would not show whether the
  // refusal came before or after the request went out.
  auto vus = echo(decouper(requete(description("https://velto.test/vus"))));
  for (const auto& h : vus) EXPECT_EQ(h.get<std::string>().find("imap.ancien.test"), std::string::npos) << h;
  // A redirect loop stops after ten hops.
  EXPECT_EQ(requete(description("https://api.velto.test/boucle")).error(),
            "Le serveur ne répond pas : plus de 10 redirections");
}

TEST_F(ServicesHttpsServeur, EntetesInvalidesEtServeurInjoignable) {
  // A line break would start a second header, and a space cannot stand in a name. The last value
  // is built with its length, 3, because a plain literal would stop at the NUL under test.
  for (auto paire : {Json::array({"X-A", "a\r\nX-Injecte: 1"}), Json::array({"X A", "v"}), Json::array({"X-N", std::string("a\0b", 3)})}) {
    auto e = requete(description("https://api.velto.test/echo", "GET", Json::array({paire})));
    ASSERT_FALSE(e) << paire.dump();
    EXPECT_TRUE(e.error().starts_with("Le serveur ne répond pas : ")) << e.error();
  }
  // No server on this port.
  auto e = requete(description("https://api.velto.test:9/echo"));
  ASSERT_FALSE(e);
  // The words after the prefix depend on the cause, so only the start is compared.
  EXPECT_TRUE(e.error().starts_with("Le serveur ne répond pas : ")) << e.error();
}

}  // namespace
}  // namespace velto::services
