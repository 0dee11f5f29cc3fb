#include "services/reseau.hpp"

#include <gtest/gtest.h>

#include <thread>

namespace velto::services {
namespace {

TEST(ServicesHote, AdressesAcceptees) {
  struct Cas {
    std::string url, envoi;
  };
  for (const auto& c : std::vector<Cas>{
           {"https://nuage.test", "https://nuage.test/"},
           {"https://a.b.c.cloud.nuage.test/x", "https://a.b.c.cloud.nuage.test/x"},
           {"https://API.Velto.TEST/Chemin?Q=1", "https://api.velto.test/Chemin?Q=1"},
           {"https://courriel.test:443/", "https://courriel.test/"},
           {"https://courriel.test:8443/", "https://courriel.test:8443/"},
           {"https://@velto.test/", "https://velto.test/"},
           {"https://:@velto.test/", "https://velto.test/"},
           {"  https://velto.test/a\tb\n ", "https://velto.test/ab"},
           {"https://cl%6Fud.nuage.test/", "https://cloud.nuage.test/"},
           {"https:velto.test", "https://velto.test/"},
           {"https:\\\\velto.test\\a\\b", "https://velto.test/a/b"},
           {"https://velto.test/a/./b/../c/%2e%2E/d", "https://velto.test/a/d"},
           {"https://velto.test/a/..", "https://velto.test/"},
           {"https://velto.test/é x\"<>`{}^?é x'#frag", "https://velto.test/%C3%A9%20x%22%3C%3E%60%7B%7D%5E?%C3%A9%20x%27"},
           {"https://velto.test/a@b:c", "https://velto.test/a@b:c"},
           {"https://ÉTÉ.velto.test/", "https://xn--t-9fab.velto.test/"},
           // A backslash ends the authority: the host is the one before it.
           {"https://velto.test\\@evil.test/", "https://velto.test/@evil.test/"},
       }) {
    auto r = hote_autorise(c.url);
    ASSERT_TRUE(r) << c.url << " → " << r.error();
    EXPECT_EQ(r->pour_envoi(), c.envoi) << c.url;
  }
}

TEST(ServicesHote, AdressesRefuseesOuIllisibles) {
  struct Cas {
    std::string url, erreur;
  };
  for (const auto& c : std::vector<Cas>{
           {"", "Adresse illisible : "},
           {"velto.test", "Adresse illisible : velto.test"},
           {"/chemin", "Adresse illisible : /chemin"},
           {"https://", "Adresse illisible : https://"},
           {"https://velto.test:99999/", "Adresse illisible : https://velto.test:99999/"},
           {"https://velto.test:8x/", "Adresse illisible : https://velto.test:8x/"},
           {"https://user@/", "Adresse illisible : https://user@/"},
           {"https://ve lto.test/", "Adresse illisible : https://ve lto.test/"},
           {"https://velto%2Etest%00/", "Adresse illisible : https://velto%2Etest%00/"},
           {"https://[::1/", "Adresse illisible : https://[::1/"},
           {"https://1.2.3.256/", "Adresse illisible : https://1.2.3.256/"},
           {"http://cloud.nuage.test/x", "Adresse refusée : http://cloud.nuage.test"},
           {"http://cloud.nuage.test:80/x", "Adresse refusée : http://cloud.nuage.test"},
           {"https://alice@cloud.nuage.test/x?y", "Adresse refusée : https://cloud.nuage.test"},
           {"https://:secret@cloud.nuage.test:444/x", "Adresse refusée : https://cloud.nuage.test:444"},
           {"https://alice:pw@evil.test@cloud.nuage.test/", "Adresse refusée : https://cloud.nuage.test"},
           {"https://nuage.test.evil.test/", "Adresse refusée : https://nuage.test.evil.test"},
           {"https://autrenuage.test/", "Adresse refusée : https://autrenuage.test"},
           {"https://velto.test./", "Adresse refusée : https://velto.test."},
           {"https://127.0.0.1/", "Adresse refusée : https://127.0.0.1"},
           {"https://0x7f.1/", "Adresse refusée : https://127.0.0.1"},
           {"https://2130706433/", "Adresse refusée : https://127.0.0.1"},
           {"https://0177.0.0.01/", "Adresse refusée : https://127.0.0.1"},
           {"https://[0:0::1]:444/", "Adresse refusée : https://[::1]:444"},
           {"https://[2001:db8:0:0:1:0:0:1]/", "Adresse refusée : https://[2001:db8::1:0:0:1]"},
           {"https://evil.test\\.velto.test/", "Adresse refusée : https://evil.test"},
           {"https://evil.test#@velto.test/", "Adresse refusée : https://evil.test"},
           {"https://evil.test?@velto.test/", "Adresse refusée : https://evil.test"},
           {"mailto:alice@velto.test", "Adresse refusée : null"},
           {"file:///etc/passwd", "Adresse refusée : null"},
           {"wss://velto.test/", "Adresse refusée : wss://velto.test"},
           {"HTTPS://velto.test:443@evil.test/", "Adresse refusée : https://evil.test"},
       }) {
    auto r = hote_autorise(c.url);
    ASSERT_FALSE(r) << c.url << " accepté : " << r->pour_envoi();
    EXPECT_EQ(r.error(), c.erreur) << c.url;
  }
}

TEST(ServicesHote, JetonsHttp) {
  for (std::string j : {"GET", "PROPFIND", "MKCOL", "X-Custom_1", "!#$%&'*+-.^_`|~"}) EXPECT_TRUE(est_jeton_http(j)) << j;
  for (std::string j : {"", "GET ", "A:B", "A\r\nB", "É", "(x)"}) EXPECT_FALSE(est_jeton_http(j)) << j;
}

TEST(ServicesHttp, UnSeulClientPourLeProcessus) {
  std::vector<ClientHttp*> vus(8);
  std::vector<std::thread> fils;
  for (std::size_t i = 0; i < vus.size(); ++i)
    fils.emplace_back([&, i] {
      auto c = client_http();
      vus[i] = c ? *c : nullptr;
    });
  for (auto& f : fils) f.join();
  ASSERT_NE(vus[0], nullptr);
  for (auto* c : vus) EXPECT_EQ(c, vus[0]);
  EXPECT_EQ(*client_http(), vus[0]);
}

}  // namespace
}  // namespace velto::services
