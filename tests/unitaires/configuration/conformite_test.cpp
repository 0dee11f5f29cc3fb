// Checks that apply to the product's built interface only: they run when the
// build embeds another folder than the stand-in of this repository.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <set>
#include <string>

#include "configuration/contexte.hpp"
#include "configuration/table_interface.hpp"
#include "chemins_essais.hpp"

namespace velto::configuration {
namespace {

// Compares the folders themselves, not their spelling. With an error code given, a folder that
// cannot be found yields false instead of an exception, and the test below then runs rather than
// being skipped.
bool interface_du_depot() {
  std::error_code ec;
  return std::filesystem::equivalent(velto::essais::dossier_interface(), velto::essais::dossier_sources() + "/interface", ec);
}

TEST(InterfaceProduit, FichiersAttendusDeLInterfaceConstruite) {
  if (interface_du_depot()) GTEST_SKIP() << "the build embeds the stand-in interface";
  const TableInterface& t = table_integree();
  std::set<std::string> chemins;
  for (const auto& e : t.entrees) chemins.emplace(e.chemin);

  // regex_match needs the whole path to match, so "/assets/index-AbCd1234.js" counts as a script
  // but the same path with ".map" does not and falls to the next branch.
  const std::regex script("/assets/[^/]+-[A-Za-z0-9_-]{8}\\.js");
  const std::regex feuille("/assets/index-[A-Za-z0-9_-]{8}\\.css");
  std::size_t scripts = 0, cartes = 0, feuilles = 0, photos = 0, icones = 0;
  for (const auto& c : chemins) {
    if (std::regex_match(c, script)) {
      ++scripts;
      // Each script must have its map; since both counts must also be 66, no map can be left
      // without a script.
      EXPECT_TRUE(chemins.contains(c + ".map")) << c;
    } else if (c.ends_with(".js.map")) {
      ++cartes;
    } else if (std::regex_match(c, feuille)) {
      ++feuilles;
    } else if (c.starts_with("/demo-photos/")) {
      ++photos;
    } else if (c.starts_with("/icones/")) {
      ++icones;
    }
  }
  // The groups counted below make 66 + 66 + 1 + 20 + 5 = 158; the page and the manifest bring it
  // to 160. A file added to the interface changes this total and its group's count.
  EXPECT_EQ(t.entrees.size(), 160u);
  EXPECT_EQ(scripts, 66u);
  EXPECT_EQ(cartes, 66u);
  EXPECT_EQ(feuilles, 1u);
  EXPECT_EQ(photos, 20u);
  EXPECT_EQ(icones, 5u);
  // One hash per script file.
  EXPECT_EQ(t.hachages_scripts.size(), 66u);
  EXPECT_TRUE(chemins.contains("/index.html"));
  EXPECT_TRUE(chemins.contains("/manifest.webmanifest"));
  for (const char* nom : {"apple-touch-icon", "veltosuite-32", "veltosuite-192", "veltosuite-512",
                          "veltosuite-masquable-512"})
    EXPECT_TRUE(chemins.contains(std::string("/icones/") + nom + ".png")) << nom;
  const char* const noms_photos[] = {"01-montagnes", "02-chat",      "03-pousse",  "04-ours",    "05-eglise",
                                     "06-papillon",  "07-kayak",     "08-chiot",   "09-elephant", "10-allee",
                                     "11-colibri",   "12-tracteur",  "13-fougere", "14-chat-noir", "15-fleur",
                                     "16-araignee",  "17-temple",    "18-guepier", "19-pin",     "20-chaton"};
  // Twenty distinct names and a count of twenty together leave no room for an unlisted photo.
  for (const char* nom : noms_photos)
    EXPECT_TRUE(chemins.contains(std::string("/demo-photos/") + nom + ".webp")) << nom;
  // About 2.64 MB of streams; the exact figure depends on the encoder's version.
  EXPECT_GT(t.flux.size(), 2'400'000u);
  // The two bounds leave room for a change of encoder but catch a stream that is missing or stored
  // uncompressed.
  EXPECT_LT(t.flux.size(), 2'900'000u);

  // The page carries no inline script and no nonce mark: only its scripts' hashes.
  auto page = lire_fichier_interface(t, "/index.html");
  ASSERT_TRUE(page);
  EXPECT_EQ(page->find("__VELTO_NONCE_"), std::string::npos);
}

}  // namespace
}  // namespace velto::configuration
