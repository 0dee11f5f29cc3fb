// The multistatus reader: properties, hrefs, unreadable answers, no DTD, a
// real server's answer; and the HTTP dates it reads.
#include <fstream>

#include <gtest/gtest.h>

#include "chemins_essais.hpp"
#include "webdav/multistatus.hpp"

namespace velto::webdav::essais {
namespace {

// Binds the prefix d to DAV:, which the fragments passed in rely on.
std::string multistatus(std::string reponses) {
  return "<?xml version=\"1.0\"?><d:multistatus xmlns:d=\"DAV:\">" + reponses + "</d:multistatus>";
}
// Nothing is escaped, so a test can insert broken markup or references as they stand.
std::string reponse(std::string proprietes, std::string href = "/remote.php/dav/files/alice/a") {
  return "<d:response><d:href>" + href + "</d:href><d:propstat><d:prop>" + proprietes +
         "</d:prop></d:propstat></d:response>";
}

// Whole entries are compared, so a property that can't be read must leave its field at the default
// without failing the answer. 18446744073709551616 is 2^64, one more than 64 unsigned bits hold,
// and gives no size. Names match whatever their namespace, but a collection counts only inside
// resourcetype. Quotes are stripped at the ends of an ETag, after references are decoded: the
// final &quot; disappears, the unknown &inconnue; yields nothing, and W/"abc" keeps its inner
// quote.
TEST(Multistatus, Proprietes) {
  struct Cas {
    std::string nom, proprietes;
    EntreeMultistatus attendue;
  } cas[] = {
      {"quoted ETag", "<d:getetag>\"abc\"</d:getetag>", {.href = "/remote.php/dav/files/alice/a", .etag = "abc"}},
      {"weak ETag keeps W/", "<d:getetag>W/\"abc\"</d:getetag>", {.href = "/remote.php/dav/files/alice/a", .etag = "W/\"abc"}},
      {"size +12", "<d:getcontentlength>+12</d:getcontentlength>", {.href = "/remote.php/dav/files/alice/a", .taille = 12}},
      {"size -5", "<d:getcontentlength>-5</d:getcontentlength>", {.href = "/remote.php/dav/files/alice/a"}},
      {"size 12a", "<d:getcontentlength>12a</d:getcontentlength>", {.href = "/remote.php/dav/files/alice/a"}},
      {"size overflow", "<d:getcontentlength>18446744073709551616</d:getcontentlength>", {.href = "/remote.php/dav/files/alice/a"}},
      {"size sign alone", "<d:getcontentlength>+</d:getcontentlength>", {.href = "/remote.php/dav/files/alice/a"}},
      {"date", "<d:getlastmodified>Tue, 15 Nov 1994 12:45:26 GMT</d:getlastmodified>",
       {.modifie = 784903526, .href = "/remote.php/dav/files/alice/a"}},
      {"unreadable date", "<d:getlastmodified>mardi 15 novembre</d:getlastmodified>", {.href = "/remote.php/dav/files/alice/a"}},
      {"folder", "<d:resourcetype><d:collection/></d:resourcetype>", {.href = "/remote.php/dav/files/alice/a", .dossier = true}},
      {"collection outside resourcetype", "<d:collection/><d:resourcetype/>", {.href = "/remote.php/dav/files/alice/a"}},
      {"other namespace prefix", "<x:getetag xmlns:x=\"urn:autre\">e</x:getetag>", {.href = "/remote.php/dav/files/alice/a", .etag = "e"}},
      {"references", "<d:getetag>&lt;&amp;&#233;&#x41;&inconnue;&quot;</d:getetag>",
       {.href = "/remote.php/dav/files/alice/a", .etag = "<&éA"}},
  };
  for (const auto& c : cas) {
    auto r = lire_multistatus(multistatus(reponse(c.proprietes)));
    ASSERT_TRUE(r) << c.nom << ": " << r.error();
    // Fatal, since front() needs an entry.
    ASSERT_EQ(r->size(), 1u) << c.nom;
    EXPECT_EQ(r->front(), c.attendue) << c.nom;
  }
}

TEST(Multistatus, HrefsDecodesEtSansBarreFinale) {
  // The first href loses both trailing slashes once decoded. In the second, the outer spaces go,
  // %2F becomes a real slash, the invalid %zz stays as written, and the byte FF, which is not
  // UTF-8, becomes U+FFFD (EF BF BD).
  auto r = lire_multistatus(multistatus(reponse("", "/remote.php/dav/files/alice/%C3%89t%C3%A9%202024//") +
                                        reponse("", " /a%2Fb%zz%FF ")));
  ASSERT_TRUE(r);
  ASSERT_EQ(r->size(), 2u);
  EXPECT_EQ((*r)[0].href, "/remote.php/dav/files/alice/Été 2024");
  EXPECT_EQ((*r)[1].href, "/a/b%zz\xEF\xBF\xBD");
}

TEST(Multistatus, Illisibles) {
  // In order: elements left open, text with a stray "<", a reference without its semicolon, and a
  // byte that is not valid UTF-8. Each must fail the whole answer, unlike an unreadable property
  // value.
  for (std::string texte : {std::string("<d:multistatus><d:response>"), std::string("pas du XML <"),
                            multistatus(reponse("<d:getetag>&amp</d:getetag>")), std::string("<a>\xFF</a>")}) {
    auto r = lire_multistatus(texte);
    ASSERT_FALSE(r) << texte;
    // Only the prefix is fixed; the detail after it may vary.
    EXPECT_TRUE(r.error().starts_with("Réponse du Cloud illisible : ")) << r.error();
  }
}

TEST(Multistatus, SansDtdNiEntitesDefinies) {
  // The DOCTYPE doesn't make the answer unreadable, but the entity it declares is not expanded:
  // &x; yields nothing, like any unknown reference, and the ETag stays empty.
  auto r = lire_multistatus(
      "<?xml version=\"1.0\"?><!DOCTYPE m [<!ENTITY x \"DANGER\">]><d:multistatus xmlns:d=\"DAV:\">" +
      reponse("<d:getetag>&x;</d:getetag>") + "</d:multistatus>");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->at(0).etag, "");
}

// A depth-1 answer as Apache mod_dav writes it (namespaces per response,
// folders with a trailing "/", status lines, line breaks between elements).
TEST(Multistatus, ReponseDApache) {
  std::ifstream f(velto::essais::dossier_sources() + "/tests/unitaires/webdav/donnees/apache_profondeur_1.xml");
  // The extra parentheses keep this from being parsed as a function declaration. The iterators
  // read raw characters, so line breaks reach the reader intact.
  std::string texte((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  // A file that can't be opened gives an empty string, caught here before it looks like a reader
  // error.
  ASSERT_FALSE(texte.empty());
  auto r = lire_multistatus(texte);
  ASSERT_TRUE(r) << r.error();
  // The folder asked for comes first, followed by its two children, in the order of the document.
  ASSERT_EQ(r->size(), 3u);
  EXPECT_EQ((*r)[0].href, "/remote.php/dav/files/alice/Docs");
  EXPECT_TRUE((*r)[0].dossier);
  EXPECT_EQ((*r)[1].href, "/remote.php/dav/files/alice/Docs/Été 2024");
  EXPECT_TRUE((*r)[1].dossier);
  EXPECT_EQ((*r)[2].href, "/remote.php/dav/files/alice/Docs/note.txt");
  EXPECT_FALSE((*r)[2].dossier);
  EXPECT_EQ((*r)[2].taille, 5u);
  EXPECT_EQ((*r)[2].etag, "5-62a1b3c4d5e6f");
  EXPECT_TRUE((*r)[2].modifie);
}

// The weekday and the seconds may be absent, but a zone is required. An offset is subtracted:
// 08:49:37 +0100 is 07:49:37 UTC, 3600 less than 784111777, so 784108177. Without seconds, 08:49
// counts as 08:49:00, 37 less. A day the month lacks, hour 24 and a two-digit year give no value.
TEST(DateHttp, Formes) {
  struct Cas {
    std::string texte;
    std::optional<std::int64_t> secondes;
  } cas[] = {
      {"Tue, 15 Nov 1994 12:45:26 GMT", 784903526}, {"Sun, 06 Nov 1994 08:49:37 GMT", 784111777},
      {"6 Nov 1994 08:49:37 +0100", 784108177},    {"Sun, 06 Nov 1994 08:49 UT", 784111740},
      {"Sun, 31 Feb 1994 08:49:37 GMT", std::nullopt}, {"Sun, 06 Nov 1994 24:00:00 GMT", std::nullopt},
      {"Sun, 06 Nov 94 08:49:37 GMT", std::nullopt}, {"", std::nullopt}, {"Sun, 06 Nov 1994 08:49:37", std::nullopt},
  };
  for (const auto& c : cas) EXPECT_EQ(lire_date_http(c.texte), c.secondes) << c.texte;
}

}  // namespace
}  // namespace velto::webdav::essais
