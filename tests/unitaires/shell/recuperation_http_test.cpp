/*
 * Checks what the HTTP client refuses while a request is still being prepared, and the permissions
 * of the cookie file it creates on construction.
 */
#include "shell/recuperation_http.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include <fmt/format.h>

#include "aide/shell/aide_recuperation_http.hpp"
#include "commun/fichiers.hpp"

namespace velto::shell {
namespace {

namespace fs = std::filesystem;

using essais::dossier_essai;

TEST(PluginHttp, AdressesHorsPorteeRefuseesAvantEnvoi) {
  auto d = dossier_essai("http");
  ClientHttpInterface client(d / ".cookies");
  struct stat st{};
  ASSERT_EQ(::stat((d / ".cookies").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // One parent domain, one plain http address and one foreign host; the error must quote the
  // address refused.
  for (std::string adresse : {"https://nuage.test/", "http://cloud.nuage.test/", "https://exemple.org/"}) {
    auto r = client.preparer({"GET", adresse, {}, {}, {}});
    ASSERT_FALSE(r) << adresse;
    EXPECT_NE(r.error().find(adresse), std::string::npos) << r.error();
  }
  EXPECT_FALSE(client.preparer({"GET /x", "https://cloud.nuage.test/", {}, {}, {}}));
  // CR LF would end the header and begin a second one, Injecte.
  EXPECT_FALSE(client.preparer({"GET", "https://cloud.nuage.test/", {{"X-A", "b\r\nInjecte: 1"}}, {}, {}}));
  // No request was prepared under this number.
  EXPECT_FALSE(client.envoyer(999));
  fs::remove_all(d);
}

}  // namespace
}  // namespace velto::shell
