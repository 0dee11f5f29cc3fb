// The cloud address rule: origin, base path, prefixes, user information.
#include "cloud/adresse.hpp"

#include <gtest/gtest.h>

namespace velto::cloud {
namespace {

// Each row pairs an address with an account's server address and says whether the pair must be
// accepted.
struct Cas {
  const char* url;
  const char* serveur;
  bool accepte;
};

// An explicit port 443 and an upper-case host still name the same https origin, so those rows
// pass. The refused rows change the host, scheme or port, add user information, leave the allowed
// folders, climb with dot segments (plain or percent-encoded), or miss the server's base path.
TEST(UrlEnvoiCloud, Table) {
  const Cas cas[] = {
      {"https://cloud.velto.test/remote.php/dav/files/alice/a.txt", "https://cloud.velto.test", true},
      {"https://cloud.velto.test/remote.php/dav/uploads/alice/x/00001", "https://cloud.velto.test/", true},
      {"https://cloud.velto.test:443/remote.php/dav/files/alice/a", "https://cloud.velto.test", true},
      {"https://CLOUD.velto.test/remote.php/dav/files/alice/a?x=1", "https://cloud.velto.test", true},
      {"https://cloud.velto.test/cloud/remote.php/dav/files/alice/a", "https://cloud.velto.test/cloud/", true},
      {"https://autre.velto.test/remote.php/dav/files/alice/a", "https://cloud.velto.test", false},
      {"http://cloud.velto.test/remote.php/dav/files/alice/a", "https://cloud.velto.test", false},
      {"https://cloud.velto.test:8443/remote.php/dav/files/alice/a", "https://cloud.velto.test", false},
      {"https://alice@cloud.velto.test/remote.php/dav/files/alice/a", "https://cloud.velto.test", false},
      {"https://alice:pw@cloud.velto.test/remote.php/dav/files/alice/a", "https://cloud.velto.test", false},
      {"https://cloud.velto.test/remote.php/dav/other/alice/a", "https://cloud.velto.test", false},
      {"https://cloud.velto.test/remote.php/dav/files/../../x", "https://cloud.velto.test", false},
      {"https://cloud.velto.test/remote.php/dav/files/%2e%2e/%2E%2e/x", "https://cloud.velto.test", false},
      {"https://cloud.velto.test/remote.php/dav/files/alice/a", "https://cloud.velto.test/cloud/", false},
      {"https://cloud.velto.test/remote.php/dav/Files/alice/a", "https://cloud.velto.test", false},
      {"https://cloud.velto.test/remote.php/dav/filesx", "https://cloud.velto.test", false},
      {"pas une adresse", "https://cloud.velto.test", false},
  };
  for (const auto& c : cas) {
    // The slash that ends each prefix matters: "filesx" begins with "files" but not with "files/",
    // so its row is refused.
    auto r = url_envoi_cloud(c.url, c.serveur, {"files/", "uploads/"}, REFUS_ENVOI);
    EXPECT_EQ(r.has_value(), c.accepte) << c.url << " / " << c.serveur;
    // The error may be read only when the result holds one; a wrongly accepted row has already
    // been reported by the check above.
    if (!c.accepte && !r) {
      EXPECT_EQ(r.error(), REFUS_ENVOI) << c.url;
    }
  }
}

// What gets sent is the parsed address, not the caller's text: the host is lowered, the default
// port dropped and "b/../" resolved away, while "%20" stays encoded.
TEST(UrlEnvoiCloud, LaRequeteVaALaFormeAnalysee) {
  auto r = url_envoi_cloud("https://Cloud.velto.test:443/remote.php/dav/files/alice/b/../a%20b", "https://cloud.velto.test",
                           {"files/"}, REFUS_TELECHARGEMENT);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->pour_envoi(), "https://cloud.velto.test/remote.php/dav/files/alice/a%20b");
}

TEST(UrlEnvoiCloud, ServeurIllisibleEtPrefixesDuTelechargement) {
  // "::" stands in the server's place, and the refusal then has its own text instead of the
  // REFUS_ENVOI handed in.
  auto illisible = url_envoi_cloud("https://cloud.velto.test/remote.php/dav/files/a", "::", {"files/"}, REFUS_ENVOI);
  ASSERT_FALSE(illisible);
  EXPECT_EQ(illisible.error(), "L’adresse du serveur du compte est illisible.");
  // The table above accepts an uploads address; here the same kind is refused because the caller
  // lists "files/" alone, and the error is the text that this caller passed.
  auto envoi = url_envoi_cloud("https://cloud.velto.test/remote.php/dav/uploads/alice/x", "https://cloud.velto.test",
                               {"files/"}, REFUS_TELECHARGEMENT);
  ASSERT_FALSE(envoi);
  EXPECT_EQ(envoi.error(), REFUS_TELECHARGEMENT);
}

}  // namespace
}  // namespace velto::cloud
