// The vault's cloud folder without a server: URLs, the ETag rule, a cloud
// that does not answer, the trash listing reader and its filter.
#include <gtest/gtest.h>

#include "coffre/distant.hpp"

namespace velto::coffre::essais {
namespace {

using comptes::ContexteCompte;
using comptes::StoredAccount;

// The account is filled by position: server, user name, an empty field, then user_id, so the order
// differs from that of the parameters.
ContexteCompte contexte(std::string serveur, std::string user_id = "", std::string username = "alice") {
  return {StoredAccount{std::move(serveur), std::move(username), "", std::move(user_id), ""}, "Basic x", ""};
}

TEST(DistantCoffre, AdresseDUnFichier) {
  struct Cas {
    ContexteCompte ctx;
    std::string nom, attendu;
  };
  const std::string F = "https://cloud.nuage.test/remote.php/dav/files/";
  // A slash at the end of the server is optional, and its port and path are kept. user_id is
  // trimmed and comes first; when blank, the user name replaces it. It becomes one encoded
  // segment: a/b c%d gives a%2Fb%20c%25d, so its slash opens no folder. A user_id of two dots
  // vanishes from the path instead of climbing it, and é is encoded as its UTF-8 bytes.
  const Cas cas[] = {
      {contexte("https://cloud.nuage.test"), "coffre.bin", F + "alice/.veltosuite/coffre.bin"},
      {contexte("https://cloud.nuage.test/"), "coffre.bin", F + "alice/.veltosuite/coffre.bin"},
      {contexte("https://cloud.nuage.test:8443/nc/"), "coffre.bin",
       "https://cloud.nuage.test:8443/nc/remote.php/dav/files/alice/.veltosuite/coffre.bin"},
      {contexte("https://cloud.nuage.test", "  "), "coffre.bin", F + "alice/.veltosuite/coffre.bin"},
      {contexte("https://cloud.nuage.test", " a/b c%d "), "x", F + "a%2Fb%20c%25d/.veltosuite/x"},
      {contexte("https://cloud.nuage.test", "", "a b"), "é?#", F + "a%20b/.veltosuite/%C3%A9%3F%23"},
      {contexte("https://cloud.nuage.test", ".."), "coffre.bin", F + ".veltosuite/coffre.bin"},
  };
  for (const auto& c : cas) {
    auto u = url_fichier_distant(c.ctx, c.nom);
    ASSERT_TRUE(u) << u.error();
    EXPECT_EQ(*u, c.attendu);
  }
  // Text that is no address and an address without a host give the same error. A readable address
  // is refused by name when its host is another one, or when http replaces https on the same host.
  EXPECT_EQ(url_fichier_distant(contexte("pas une adresse"), "x").error(), TEXTE_ADRESSE_CLOUD_ILLISIBLE);
  EXPECT_EQ(url_fichier_distant(contexte("mailto:a@nuage.test"), "x").error(), TEXTE_ADRESSE_CLOUD_ILLISIBLE);
  EXPECT_EQ(url_fichier_distant(contexte("https://ailleurs.test"), "x").error(),
            "Adresse refusée : https://ailleurs.test");
  EXPECT_EQ(url_fichier_distant(contexte("http://cloud.nuage.test"), "x").error(),
            "Adresse refusée : http://cloud.nuage.test");
}

TEST(DistantCoffre, EtagLu) {
  struct Cas {
    std::vector<std::pair<std::string, std::string>> entetes;
    std::optional<std::string> attendu;
  };
  // One -gzip, -br or -deflate before the closing quote is removed, and only one: abc-gzip-br in
  // quotes becomes abc-gzip, while an unquoted value stays whole. The W/ mark is kept. etag wins
  // over oc-etag whatever their order, but one holding a non-ASCII byte gives way to oc-etag. A
  // control character with no other header to turn to gives nothing.
  const Cas cas[] = {
      {{{"etag", "\"abc\""}}, "\"abc\""},
      {{{"etag", "\"abc-gzip\""}}, "\"abc\""},
      {{{"etag", "\"abc-br\""}}, "\"abc\""},
      {{{"etag", " \"abc-deflate\"\t"}}, "\"abc\""},
      {{{"etag", "W/\"abc\""}}, "W/\"abc\""},
      {{{"etag", "W/\"abc-gzip\""}}, "W/\"abc\""},
      {{{"etag", "abc-gzip"}}, "abc-gzip"},
      {{{"etag", "\"abc-gzip-br\""}}, "\"abc-gzip\""},
      {{{"oc-etag", "\"oc\""}}, "\"oc\""},
      {{{"etag", "\"\xc3\xa9\""}, {"oc-etag", "\"oc\""}}, "\"oc\""},
      {{{"oc-etag", "\"oc\""}, {"etag", "\"e\""}}, "\"e\""},
      {{{"etag", "\"a\x01\""}}, std::nullopt},
      {{}, std::nullopt},
  };
  for (const auto& c : cas) {
    webdav::ReponseDav r;
    r.entetes = c.entetes;
    EXPECT_EQ(etag_de(r), c.attendu) << (c.entetes.empty() ? "" : c.entetes[0].second);
  }
}

// A cloud that never answers, failing each request the same way.
class SansReponse final : public webdav::Echangeur {
 public:
  explicit SansReponse(webdav::EchecEchange e) : echec(std::move(e)) {}
  webdav::ResultatEchange echanger(const webdav::RequeteDav&) const override { return std::unexpected(echec); }
  webdav::EchecEchange echec;
};

// A refused redirect keeps the rule's text; any other failed transfer is a cloud that does not answer.
TEST(DistantCoffre, SansReponseDuCloud) {
  using G = webdav::EchecEchange::Genre;
  struct Cas {
    webdav::EchecEchange echec;
    std::string attendu;
  };
  const Cas cas[] = {
      {{G::Transfert, "connexion coupée"}, std::string(TEXTE_CLOUD_MUET)},
      {{G::Redirection, "Adresse refusée : https://ailleurs.test/"}, "Adresse refusée : https://ailleurs.test/"},
  };
  for (const auto& c : cas) {
    utiliser_echangeur_coffre_pour_essais(std::make_shared<SansReponse>(c.echec));
    const auto ctx = contexte("https://cloud.nuage.test");
    auto lu = lire_distant(ctx, "coffre.bin");
    auto ecrit = ecrire_distant(ctx, "coffre.bin", "x", std::nullopt);
    auto efface = supprimer_distant_coffre(ctx, "coffre.bin", std::nullopt);
    // The exchanger outlives the case, so it is put back before the checks: ASSERT_FALSE returns
    // at once on failure and would leave it in place for later cases.
    utiliser_echangeur_coffre_pour_essais(nullptr);
    ASSERT_FALSE(lu || ecrit || efface) << c.echec.texte;
    EXPECT_EQ(lu.error(), c.attendu);
    EXPECT_EQ(ecrit.error(), c.attendu);
    EXPECT_EQ(efface.error(), c.attendu);
  }
}

TEST(DistantCoffre, CorpsDeLaCorbeille) {
  // The request body is pinned by its size and by the absence of a final newline, so an edit that
  // adds one shows here.
  EXPECT_EQ(CORPS_PROPFIND_CORBEILLE.size(), 163u);
  EXPECT_FALSE(CORPS_PROPFIND_CORBEILLE.ends_with('\n'));
}

TEST(DistantCoffre, LectureDeLaCorbeille) {
  // Three responses yield two entries, because the first has no original location. Elements are
  // matched whatever their prefix, even with none. The href is trimmed and its character
  // references are decoded, CDATA is read as text, and the reference to the declared entity leaves
  // nothing behind. The leading slash of an origin is kept for the filter to handle.
  const std::string xml = R"(<?xml version="1.0"?>
<!DOCTYPE m [<!ENTITY e "DANGER">]>
<d:multistatus xmlns:d="DAV:" xmlns:nc="http://nextcloud.org/ns">
 <d:response><d:href>/t/</d:href><d:propstat><d:prop><d:resourcetype/></d:prop></d:propstat></d:response>
 <d:response><d:href> /t/a&amp;b&#x2e;d1 </d:href>
  <d:propstat><d:prop><nc:trashbin-original-location>.veltosuite/coffre.bin</nc:trashbin-original-location></d:prop></d:propstat>
 </d:response>
 <response><x:href xmlns:x="DAV:">/t/&e;&#233;&lt;</x:href>
  <trashbin-original-location><![CDATA[/.veltosuite/coffre.bin]]></trashbin-original-location></response>
</d:multistatus>)";
  auto e = lire_corbeille(xml);
  ASSERT_TRUE(e) << e.error();
  ASSERT_EQ(e->size(), 2u);
  EXPECT_EQ((*e)[0].href, "/t/a&b.d1");
  EXPECT_EQ((*e)[0].origine, ".veltosuite/coffre.bin");
  EXPECT_EQ((*e)[1].href, "/t/\xc3\xa9<");  // a declared entity is never expanded
  EXPECT_EQ((*e)[1].origine, "/.veltosuite/coffre.bin");

  // The response element is not closed before its parent. Only the start of the message is
  // compared, which leaves the detail after it free.
  auto faux = lire_corbeille("<d:multistatus><d:response></d:multistatus>");
  ASSERT_FALSE(faux);
  EXPECT_TRUE(faux.error().starts_with("Réponse du Cloud illisible : ")) << faux.error();
}

TEST(DistantCoffre, FiltreDeLaCorbeille) {
  // Leading slashes are ignored and the rest must match in full, case included: 1 and 2 stay,
  // while a longer name, another folder, other capitals and a nested path are dropped.
  const std::vector<EntreeCorbeille> entrees{{"1", ".veltosuite/coffre.bin"},  {"2", "//.veltosuite/coffre.bin"},
                                             {"3", ".veltosuite/coffre.bin.old"}, {"4", "Docs/coffre.bin"},
                                             {"5", ".VeltoSuite/coffre.bin"},     {"6", "x/.veltosuite/coffre.bin"}};
  EXPECT_EQ(filtrer_corbeille(entrees, ".veltosuite/coffre.bin"), (std::vector<std::string>{"1", "2"}));
}

}  // namespace
}  // namespace velto::coffre::essais
