// Page-aligned byte blocks: where they begin and what a resize keeps.
#include "commun/tampon_aligne.hpp"

#include <cstdint>
#include <cstring>

#include <gtest/gtest.h>

namespace velto {
namespace {

bool sur_une_page(const char* p) { return reinterpret_cast<std::uintptr_t>(p) % PAGE_TAMPON == 0; }

// Large blocks are where the heap gives 16 bytes past a page; small ones anywhere.
TEST(TamponAligne, CommenceSurUnePageQuelleQueSoitSaTaille) {
  for (std::size_t taille : {std::size_t(1), std::size_t(100), std::size_t(256) << 10, std::size_t(64) << 20}) {
    TamponAligne t(taille);
    EXPECT_TRUE(sur_une_page(t.data())) << taille;
    EXPECT_EQ(t.size(), taille);
  }
  EXPECT_EQ(TamponAligne().size(), 0u);
}

TEST(TamponAligne, UnAgrandissementGardeLesOctetsEtResteSurUnePage) {
  TamponAligne t(5);
  std::memcpy(t.data(), "abcde", 5);
  t.resize(3);
  EXPECT_EQ(t.vue(), "abc");
  EXPECT_EQ(t.capacity(), 5u);
  t.resize(5 + (std::size_t(1) << 20));
  EXPECT_TRUE(sur_une_page(t.data()));
  EXPECT_EQ(t.vue().substr(0, 3), "abc");
  EXPECT_EQ(t.size(), 5 + (std::size_t(1) << 20));
}

}  // namespace
}  // namespace velto
