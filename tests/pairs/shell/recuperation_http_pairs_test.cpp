// The interface's HTTP client against the local HTTPS host that
// tests/integration/plugins_http.sh starts.
#include "shell/recuperation_http.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <future>

#include <fmt/format.h>

#include "aide/shell/aide_recuperation_http.hpp"
#include "commun/fichiers.hpp"
#include "aide/aide_commune.hpp"

namespace velto::shell {
namespace {

namespace fs = std::filesystem;
using essais::dossier_essai;

// Against the local HTTPS host of the integration script.
class PluginHttpReseau : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::getenv("VELTO_HTTPS_ESSAI")) GTEST_SKIP() << "needs the local HTTPS host";
    dossier_ = dossier_essai("http-reseau");
  }
  // Also runs after a skip; dossier_ is then an empty path and there is nothing to remove.
  void TearDown() override { fs::remove_all(dossier_); }

  // Runs one request through its three steps, tied together by the id from preparer: envoyer gives
  // the answer's head, lire_corps its body. The first step to fail ends it, with its error
  // unchanged. The client comes by reference, so its cookies carry over from one call to the next.
  static Resultat<std::pair<ReponseHttp, std::string>> obtenir(ClientHttpInterface& c, RequeteHttp r) {
    auto id = c.preparer(std::move(r));
    if (!id) return std::unexpected(id.error());
    auto rep = c.envoyer(*id);
    if (!rep) return std::unexpected(rep.error());
    auto corps = c.lire_corps(*id);
    if (!corps) return std::unexpected(corps.error());
    return std::pair{*rep, *corps};
  }

  fs::path dossier_;
};

TEST_F(PluginHttpReseau, RequeteEtCorps) {
  ClientHttpInterface client(dossier_ / ".cookies");
  auto r = obtenir(client, {"GET", "https://cloud.nuage.test/fichier.txt?x=1", {}, {}, {}});
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->first.statut, 200);
  EXPECT_EQ(r->second, "bonjour\n");
  EXPECT_EQ(r->first.adresse, "https://cloud.nuage.test/fichier.txt?x=1");
  auto p = obtenir(client, {"POST", "https://api.velto.test/envoi", {{"Content-Type", "text/plain"}}, "abc", {}});
  ASSERT_TRUE(p) << p.error();
  EXPECT_EQ(p->second, "recu:abc");
  auto m = std::find_if(p->first.entetes.begin(), p->first.entetes.end(), [](auto& e) { return e.first == "x-methode"; });
  ASSERT_NE(m, p->first.entetes.end());
  EXPECT_EQ(m->second, "POST");
}

TEST_F(PluginHttpReseau, RedirectionsVerifieesAChaqueSaut) {
  ClientHttpInterface client(dossier_ / ".cookies");
  auto ok = obtenir(client, {"GET", "https://cloud.nuage.test/redirige?vers=https://api.velto.test/fichier.txt", {}, {}, {}});
  ASSERT_TRUE(ok) << ok.error();
  EXPECT_EQ(ok->second, "bonjour\n");
  // adresse is where the last hop ended, not the address first asked for.
  EXPECT_EQ(ok->first.adresse, "https://api.velto.test/fichier.txt");
  // A redirect out of the scope is not followed.
  auto refus = obtenir(client, {"GET", "https://cloud.nuage.test/redirige?vers=https://velto.test/fichier.txt", {}, {}, {}});
  // The api host is in scope while the bare domain above it is not, and the message must name the
  // refused target.
  ASSERT_FALSE(refus);
  EXPECT_NE(refus.error().find("https://velto.test/fichier.txt"), std::string::npos);
}

// A request cancelled while its body is coming ends then, not when the body
// is complete.
TEST_F(PluginHttpReseau, AnnuleePendantLeCorps) {
  const fs::path marque = fs::path(std::getenv("VELTO_HTTPS_SERVI")) / ".goutte";
  // A marker left by an earlier run would end the wait below at once, and the cancellation could
  // come too early.
  fs::remove(marque);
  ClientHttpInterface client(dossier_ / ".cookies");
  auto id = client.preparer({"GET", "https://cloud.nuage.test/goutte", {}, {}, {}});
  ASSERT_TRUE(id) << id.error();
  // envoyer blocks, so it gets a thread of its own while annuler is called on the same client from
  // this one. The client is declared before the future, whose destructor waits for the thread, so
  // it outlives the call even when an assertion returns early.
  auto envoi = std::async(std::launch::async, [&] { return client.envoyer(*id); });
  ASSERT_TRUE(velto::essais::attendre([&] { return fs::exists(marque); }));
  client.annuler(*id);
  // Fails the test if the cancellation has no effect within 30 s; get alone would wait without
  // limit.
  ASSERT_EQ(envoi.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  auto r = envoi.get();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Requête annulée.");
}

TEST_F(PluginHttpReseau, CookiesGardesDUneExecutionALAutre) {
  {
    // The inner block destroys this client before the file is examined and the next client is
    // built, as between two runs.
    ClientHttpInterface client(dossier_ / ".cookies");
    ASSERT_TRUE(obtenir(client, {"GET", "https://cloud.nuage.test/pose-cookie", {}, {}, {}}));
    auto r = obtenir(client, {"GET", "https://cloud.nuage.test/cookie", {}, {}, {}});
    ASSERT_TRUE(r);
    EXPECT_EQ(r->second, "jeton=abc");
  }
  struct stat st{};
  ASSERT_EQ(::stat((dossier_ / ".cookies").c_str(), &st), 0);
  // Cookies can stand for a login, so only the owner may read or write the file.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_NE(lire_fichier(dossier_ / ".cookies").value_or("").find("jeton"), std::string::npos);
  // The next run sends the kept cookie; another host does not receive it.
  ClientHttpInterface suivant(dossier_ / ".cookies");
  auto r = obtenir(suivant, {"GET", "https://cloud.nuage.test/cookie", {}, {}, {}});
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->second, "jeton=abc");
  auto autre = obtenir(suivant, {"GET", "https://api.velto.test/cookie", {}, {}, {}});
  ASSERT_TRUE(autre);
  // The server answers with the cookie it received, so an empty body means that none was sent.
  EXPECT_EQ(autre->second, "");
}

}  // namespace
}  // namespace velto::shell
