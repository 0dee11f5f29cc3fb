#include "commun/base64.hpp"

#include <gtest/gtest.h>

#include <string>

namespace velto {
namespace {

// Every length class of the last group, with bytes that use the whole alphabet
// range, in both forms.
TEST(Base64, AllerRetourParLongueur) {
  struct Cas {
    std::string octets, standard, url;
  } cas[] = {
      {"", "", ""},
      {"f", "Zg==", "Zg"},
      {"fo", "Zm8=", "Zm8"},
      {"foo", "Zm9v", "Zm9v"},
      {"foob", "Zm9vYg==", "Zm9vYg"},
      {std::string("\xfb\xff\xbf", 3), "+/+/", "-_-_"},
      {std::string("\x00\x00", 2), "AAA=", "AAA"},
  };
  for (const auto& c : cas) {
    EXPECT_EQ(base64_encoder(c.octets), c.standard);
    EXPECT_EQ(base64url_encoder(c.octets), c.url);
    auto s = base64_decoder(c.standard);
    ASSERT_TRUE(s) << c.standard << " : " << s.error();
    EXPECT_EQ(*s, c.octets);
    EXPECT_EQ(base64_verifier(c.standard), c.octets.size()) << c.standard;
    auto u = base64url_decoder(c.url);
    ASSERT_TRUE(u) << c.url << " : " << u.error();
    EXPECT_EQ(*u, c.octets);
  }
}

TEST(Base64, StandardRefuse) {
  for (const char* t : {
           "Zh==",     // unused bits of the last character set
           "Zm9=",     // the same with one padding character
           "Zg",       // padding missing
           "Zg=",      // padding short
           "Zg===",    // padding long
           "Z===",     // three padding characters
           "====",     // padding alone
           "Zg==Zg==", // padding inside
           "Z=g=",     // padding before data
           "Zm9",      // length not a multiple of four
           "-_-_",     // URL-safe alphabet in the standard form
           "Zm9v\n",   // white space
           "Zm 9v",
           "Zm9v\r\n",
       }) {
    EXPECT_FALSE(base64_decoder(t)) << t;
    EXPECT_FALSE(base64_verifier(t)) << t;
  }
  EXPECT_FALSE(base64_decoder(std::string("Zm9v\0\0\0\0", 8)));
  EXPECT_FALSE(base64_verifier(std::string("Zm9v\0\0\0\0", 8)));
}

TEST(Base64, UrlRefuse) {
  for (const char* t : {
           "Zh",    // non-canonical final bits (one byte)
           "Zm-",   // "-" in last place leaves unused bits set
           "Zg==",  // any padding
           "Zm8=",
           "Z",     // a lone character carries no whole byte
           "Zm9vY",
           "+/+/",  // standard alphabet in the URL-safe form
           "ab+c",
           "Zm9v ",
       }) {
    EXPECT_FALSE(base64url_decoder(t)) << t;
  }
}

// A 32-byte key as the pairing code carries it: 43 characters, no padding.
TEST(Base64, CleDeTrenteDeuxOctets) {
  std::string cle(32, '\xA5');
  auto t = base64url_encoder(cle);
  EXPECT_EQ(t.size(), 43u);
  EXPECT_EQ(*base64url_decoder(t), cle);
  // Changing the last character's two unused bits makes it non-canonical.
  std::string altere = t;
  altere.back() = altere.back() == 'U' ? 'V' : 'U';
  EXPECT_FALSE(base64url_decoder(altere)) << altere;
}

}  // namespace
}  // namespace velto
