#include "commun/deflate.hpp"

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "commun/crypto.hpp"

namespace velto {
namespace {

// Sizes around the inflater's 16 KiB output buffer, compressible and not.
TEST(Deflate, AllerRetour) {
  for (std::size_t n : {0u, 1u, 16383u, 16384u, 16385u, 32768u, 100000u}) {
    for (const std::string& s : {std::string(n, 'a'), *octets_aleatoires(n)}) {
      auto f = deflate_brut(s);
      auto r = inflate_brut(f);
      ASSERT_TRUE(r) << n << " : " << r.error();
      EXPECT_EQ(*r, s) << n;
    }
  }
}

// Every level gives a stream that inflates alike, and the same bytes whatever
// level came before it; level 0 stores the bytes.
TEST(Deflate, NiveauxDeCompression) {
  const std::string texte = std::string(3000, 'a') + *octets_aleatoires(3000) + std::string(3000, 'b');
  const int niveaux[] = {-1, 0, 1, 6, 9, 1};
  std::map<int, std::string> flux;
  for (int niveau : niveaux) {
    const std::string f = deflate_brut(texte, niveau);
    auto r = inflate_brut(f);
    ASSERT_TRUE(r) << niveau;
    EXPECT_EQ(*r, texte) << niveau;
    auto [deja, nouveau] = flux.emplace(niveau, f);
    if (!nouveau) {
      EXPECT_EQ(f, deja->second) << niveau << " after other levels";
    }
    EXPECT_EQ(deflate_brut(texte, niveau), f) << niveau << " twice";
  }
  EXPECT_GT(deflate_brut(texte, 0).size(), texte.size());
  EXPECT_LT(deflate_brut(texte, 1).size(), 3200u);
}

TEST(Deflate, FluxBrutSansEnTete) {
  // zlib's wrapper starts with 0x78; a raw stream of "" is the two bytes 03 00.
  EXPECT_EQ(deflate_brut(""), std::string("\x03\x00", 2));
  // A zlib-wrapped stream is not raw DEFLATE.
  EXPECT_FALSE(inflate_brut(std::string("\x78\x9c\x03\x00\x00\x00\x00\x01", 8)));
}

TEST(Deflate, FluxInvalidesRefuses) {
  const std::string texte(50000, 'x');
  const std::string bon = deflate_brut(texte + *octets_aleatoires(20000));
  std::string corrompu = bon;
  corrompu[0] = '\xff';  // block type 3 does not exist
  struct Cas {
    const char* nom;
    std::string flux;
  } cas[] = {
      {"vide", ""},
      {"tronque au milieu", bon.substr(0, bon.size() / 2)},
      {"tronque d'un octet", bon.substr(0, bon.size() - 1)},
      {"corrompu", corrompu},
      {"donnees apres la fin", bon + "x"},
      {"deux flux", bon + bon},
  };
  for (const auto& c : cas) {
    EXPECT_FALSE(inflate_brut(c.flux)) << c.nom;
    auto r = inflate_brut(bon);
    EXPECT_TRUE(r && r->starts_with(texte)) << "a good stream after " << c.nom;
  }
}

}  // namespace
}  // namespace velto
