// Percent-decoding of cloud hrefs: escapes, bytes left alone, lossy UTF-8.
#include "commun/pourcent.hpp"

#include <gtest/gtest.h>

#include <string>

namespace velto::cloud {
namespace {

using namespace std::string_literals;

TEST(DecoderPourcent, Table) {
  const std::string fffd = "\uFFFD";
  struct Cas {
    std::string entree, sortie;
  } cas[] = {
      {"a%20b", "a b"},
      {"%c3%a9", "é"},
      {"%C3%A9", "é"},
      {"%C3%a9", "é"},
      {"50%", "50%"},
      {"50%4", "50%4"},
      {"%%41", "%A"},
      {"%G1", "%G1"},
      {"%1G", "%1G"},
      {"a+b", "a+b"},
      {"%2B", "+"},
      {"%2541", "%41"},  // one pass: an escape's byte is never read again
      {"%E9", fffd},
      {"x%C3", "x" + fffd},
      {"%C3%28", fffd + "("},
      {"%F0%9F%98", fffd},  // a truncated four-byte sequence is one maximal subpart
      {"%F0%9F%98%80", "\U0001F600"},
      {"%2F", "/"},
      {"a%00b", "a\0b"s},
      {"/remote.php/dav/files/alice/Mes%20documents/", "/remote.php/dav/files/alice/Mes documents/"},
      {"", ""},
  };
  for (const auto& c : cas) EXPECT_EQ(decoder_pourcent(c.entree), c.sortie) << c.entree;
}

}  // namespace
}  // namespace velto::cloud
