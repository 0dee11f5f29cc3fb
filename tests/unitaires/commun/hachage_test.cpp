#include "commun/hachage.hpp"

#include <gtest/gtest.h>

#include <string>

namespace velto {
namespace {

std::string suite(int n) {
  std::string s;
  for (int i = 0; i < n; ++i) s += char(i);
  return s;
}

// Expected values come from a small Python reference of SipHash-1-3 written
// independently of this code when the test was written (its 64-bit results
// were checked against CPython's own SipHash-1-3 string hash run with
// PYTHONHASHSEED=0). The inputs cover an empty message, a tail only, one whole
// block, a block plus a 7-byte tail, and several blocks.
TEST(SipHash13, Vecteurs) {
  struct Cas {
    std::uint64_t k0, k1;
    std::string message;
    std::uint64_t h64, h128a, h128b;
  } cas[] = {
      // Two texts hashed as a table key: "abc", 0xFF, "1", 0xFF.
      {0, 0, std::string("abc\xff" "1\xff"), 0xa13caec3c8ec58d1ULL, 0xe6c5caa8697fdd91ULL,
       0x6b9196619998cf05ULL},
      {0, 0, "", 0xd1fba762150c532cULL, 0x2134935d61d9b40dULL, 0xb91c5ed031fb3303ULL},
      {0x0706050403020100ULL, 0x0f0e0d0c0b0a0908ULL, suite(8), 0x369095118d299a8eULL,
       0xb4dae3d5e1fe12aaULL, 0x99c7f935ab164f72ULL},
      {0x0706050403020100ULL, 0x0f0e0d0c0b0a0908ULL, suite(15), 0xd320d86d2a519956ULL,
       0x6c52bdb205557ec1ULL, 0x09017e1eeccd2129ULL},
      {0x0123456789abcdefULL, 0xfedcba9876543210ULL, "fr.veltosuite.desktop/index.html",
       0xd1947b4c91d2891eULL, 0x6a6093912f34cb5bULL, 0xd7ad22e300651c9cULL},
      {0, 0, suite(64), 0x75e05fd5bbc870c6ULL, 0x496576dfa7cfe7f3ULL, 0x1dc1e4ba2acc988eULL},
  };
  for (const auto& c : cas) {
    EXPECT_EQ(siphash13_64(c.k0, c.k1, c.message), c.h64) << c.message.size();
    auto [a, b] = siphash13_128(c.k0, c.k1, c.message);
    EXPECT_EQ(a, c.h128a) << c.message.size();
    EXPECT_EQ(b, c.h128b) << c.message.size();
  }
}

TEST(Fnv1a64, VecteursEtImpression) {
  struct Cas {
    std::string octets;
    std::uint64_t h;
    const char* hex;
  } cas[] = {
      {"", 0xcbf29ce484222325ULL, "cbf29ce484222325"},
      {"a", 0xaf63dc4c8601ec8cULL, "af63dc4c8601ec8c"},
      {"foobar", 0x85944171f73967e8ULL, "85944171f73967e8"},
      {std::string("\0", 1), 0xaf63bd4c8601b7dfULL, "af63bd4c8601b7df"},
      // A leading zero digit stays: always 16 digits.
      {"\xff\xfe", 0x0a99c807b6f645b0ULL, "0a99c807b6f645b0"},
  };
  for (const auto& c : cas) {
    EXPECT_EQ(fnv1a64(c.octets), c.h) << c.hex;
    EXPECT_EQ(fnv1a64_hex(c.octets), c.hex);
  }
  EXPECT_EQ(hex16(0), "0000000000000000");
  EXPECT_EQ(hex16(0xABCDEF), "0000000000abcdef");
  EXPECT_EQ(hex16(~0ULL), "ffffffffffffffff");
}

}  // namespace
}  // namespace velto
