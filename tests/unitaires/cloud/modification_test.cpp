// Editing a cloud file on this computer, without a peer: entity tags of
// responses, conflict addresses and the working copy's folder name.
#include "cloud/modification.hpp"

#include <gtest/gtest.h>

namespace velto::cloud {
namespace {

TEST(EtagDeReponse, EntetesLues) {
  using E = std::vector<std::pair<std::string, std::string>>;
  struct Cas {
    const char* nom;
    E entetes;
    std::optional<std::string> attendu;
  } cas[] = {
      {"oc-etag first", {{"etag", "\"e\""}, {"oc-etag", "\"oc\""}}, "oc"},
      {"etag alone", {{"etag", "\"abc\""}}, "abc"},
      {"weak prefix kept", {{"etag", "W/\"abc\""}}, "W/\"abc"},
      {"every quote at both ends", {{"etag", "\"\"a\"b\"\""}}, "a\"b"},
      {"tab and blank allowed", {{"etag", "a\tb c"}}, "a\tb c"},
      {"bad oc-etag stops the fallback", {{"oc-etag", "\"caf\xc3\xa9\""}, {"etag", "\"bon\""}}, std::nullopt},
      {"control byte", {{"etag", "a\x01"}}, std::nullopt},
      {"none", {{"content-type", "text/plain"}}, std::nullopt},
      {"empty after quotes", {{"etag", "\"\""}}, ""},
  };
  for (const auto& c : cas) EXPECT_EQ(etag_de_reponse(c.entetes), c.attendu) << c.nom;
}

TEST(AdresseDeConflit, NomsEtDates) {
  // 5 March 2026, 14:07:59 UTC.
  const std::int64_t ms = 1772719679000;
  const std::string base = "https://c.test/remote.php/dav/files/alice/";
  struct Cas {
    std::string adresse;
    std::string attendu;
  } cas[] = {
      {base + "rapport.final.docx", base + "rapport.final%20(modifi%C3%A9%20sur%20le%20poste%2005-03%2014h07).docx"},
      {base + "sans", base + "sans%20(modifi%C3%A9%20sur%20le%20poste%2005-03%2014h07)"},
      {base + ".cache", base + ".cache%20(modifi%C3%A9%20sur%20le%20poste%2005-03%2014h07)"},
      {base + "a%20b.tar.gz", base + "a%20b.tar%20(modifi%C3%A9%20sur%20le%20poste%2005-03%2014h07).gz"},
      {"nu.txt", "/nu%20(modifi%C3%A9%20sur%20le%20poste%2005-03%2014h07).txt"},
  };
  for (const auto& c : cas) EXPECT_EQ(adresse_de_conflit(c.adresse, ms), c.attendu) << c.adresse;
  // Midnight on the first of January, whatever the local zone.
  EXPECT_TRUE(adresse_de_conflit("x/y", 1767225600000).ends_with("poste%2001-01%2000h00)"));
}

TEST(CopieDeTravail, NomDuDossier) {
  // The address "abc" 0xFF "1" followed by its own 0xFF: the known SipHash vector.
  EXPECT_EQ(cle_copie_de_travail("abc\xff" "1"), "a13caec3c8ec58d1");
}

}  // namespace
}  // namespace velto::cloud
