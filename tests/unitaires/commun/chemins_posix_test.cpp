// The POSIX path rules of the interface's path operations, one table per rule.
#include "commun/chemins_posix.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

namespace velto {
namespace {

TEST(CheminsPosix, NormaliserEtJoindre) {
  // Repeated slashes merge and a trailing slash is kept. A ".." is dropped at the root but kept at
  // the head of a relative path: in "a/../../b" the first one cancels "a", the second has nothing
  // left to cancel, giving "../b".
  const std::pair<const char*, const char*> normaliser[] = {
      {"", "."},           {".", "."},          {"./", "./"},        {"/", "/"},
      {"//a//b", "/a/b"},  {"/a/b/", "/a/b/"},  {"/../a", "/a"},     {"/a/../..", "/"},
      {"a/..", "."},       {"a/../", "./"},     {"../a/./b", "../a/b"}, {"a/../../b", "../b"},
      {"./a/.b/..c", "a/.b/..c"},
  };
  for (const auto& [entree, attendu] : normaliser) EXPECT_EQ(normaliser_posix(entree), attendu) << entree;

  // Empty parts are skipped, and an absolute part does not restart the path: "a" and "/b" give
  // "a/b".
  const std::pair<std::vector<std::string>, const char*> joindre[] = {
      {{}, "."},
      {{"", ""}, "."},
      {{"/a", "", "b/"}, "/a/b/"},
      {{"a", "/b"}, "a/b"},
      {{"a", "../..", "c"}, "../c"},
      {{"/", "..", "x"}, "/x"},
  };
  for (const auto& [parties, attendu] : joindre) EXPECT_EQ(joindre_posix(parties), attendu) << attendu;
}

TEST(CheminsPosix, ResoudreContreLeDossierCourant) {
  // Here an absolute part discards what precedes it, and the trailing slash goes: with "x", "/y",
  // "", "z/..", "/y" drops "x" and "z/.." cancels itself. Climbing four levels from "/ici/la"
  // stops at "/".
  const std::pair<std::vector<std::string>, const char*> cas[] = {
      {{}, "/ici/la"},
      {{"a"}, "/ici/la/a"},
      {{"/foo/bar", "./baz"}, "/foo/bar/baz"},
      {{"/foo/bar", "/tmp/file/"}, "/tmp/file"},
      {{"x", "/y", "", "z/.."}, "/y"},
      {{"../../../.."}, "/"},
  };
  for (const auto& [parties, attendu] : cas) EXPECT_EQ(resoudre_posix(parties, "/ici/la"), attendu) << attendu;
}

TEST(CheminsPosix, DossierExtensionNomAbsolu) {
  // An empty extension is a success, unlike nullptr: ".bashrc" has one that is empty, while "a",
  // without a dot, is an error.
  struct Cas {
    const char* chemin;
    const char* dossier;    // nullptr: an error
    const char* extension;  // nullptr: an error
    const char* nom;
  } cas[] = {
      {"/a/b/", "/a", nullptr, "b"},
      {"/a/b.txt", "/a", ".txt", "b.txt"},
      {"/a", "/", nullptr, "a"},
      {"a", ".", nullptr, "a"},
      {"a/b.tar.gz", "a", ".gz", "b.tar.gz"},
      {"/a/.bashrc", "/a", "", ".bashrc"},
      {"fin.", ".", ".", "fin."},
      {"..", ".", "", ".."},
      {"/x/..a", "/x", ".a", "..a"},
      {"/", nullptr, nullptr, ""},
      {"", nullptr, nullptr, ""},
  };
  // Puts value and error in one string, so that a single comparison covers both; the "erreur "
  // prefix keeps them apart.
  auto texte = [](const std::expected<std::string, std::string>& r) { return r ? *r : "erreur " + r.error(); };
  for (const auto& c : cas) {
    EXPECT_EQ(texte(dossier_posix(c.chemin)),
              c.dossier ? c.dossier : fmt::format("erreur Le chemin « {} » n’a pas de dossier parent.", c.chemin));
    EXPECT_EQ(texte(extension_posix(c.chemin)),
              c.extension ? c.extension : fmt::format("erreur Impossible d’obtenir l’extension de « {} ».", c.chemin));
    EXPECT_EQ(nom_posix(c.chemin), c.nom) << c.chemin;
  }

  // A suffix that is the whole last component stays, as in "/a/.txt", but a suffix equal to the
  // entire path leaves an empty name.
  const std::tuple<const char*, const char*, const char*> suffixes[] = {
      {"/a/b.txt", ".txt", "b"}, {"/a/b.txt/", ".txt", "b"}, {"/a/.txt", ".txt", ".txt"},
      {"b.txt", "b.txt", ""},    {"/a/b.txt", ".md", "b.txt"},
  };
  for (const auto& [chemin, suffixe, attendu] : suffixes) EXPECT_EQ(nom_posix(chemin, suffixe), attendu) << chemin;

  EXPECT_TRUE(absolu_posix("/a"));
  EXPECT_FALSE(absolu_posix("a/b"));
  EXPECT_FALSE(absolu_posix(""));
}

}  // namespace
}  // namespace velto
