/*
 * Checks UTF-8 decoding over whole strings and one step at a time, then encoding. One table drives
 * both the replacing function and the validity check, so the two cannot disagree on a case. A
 * second table fixes the value and length of single steps, and the last test reads the encoder's
 * output back through the step decoder.
 */
#include "commun/utf8.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace velto {
namespace {

// "R" stands for one U+FFFD in the expected column.
std::string attendu(std::string_view modele) {
  std::string r;
  for (char c : modele) {
    // "aR" becomes 61 EF BF BD. A real capital R cannot be expected this way, so no case contains
    // one.
    if (c == 'R')
      r += "\xEF\xBF\xBD";
    else
      r += c;
  }
  return r;
}

// One U+FFFD replaces the longest run that could still begin a valid sequence. F0 9F 98 is such a
// run and gives one; after E0 only A0 to BF may follow, so E0 80 gives two. In the Unicode example
// F1 80 80, E1 80 and C2 give one each before the b.
TEST(Utf8, SousPartiesMaximales) {
  struct Cas {
    const char* nom;
    std::string octets;
    std::string sortie;
  } cas[] = {
      {"ASCII", "abc", "abc"},
      {"2, 3 et 4 octets valides", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"},
      {"limites valides", "\xC2\x80\xED\x9F\xBF\xEE\x80\x80\xF4\x8F\xBF\xBF", "\xC2\x80\xED\x9F\xBF\xEE\x80\x80\xF4\x8F\xBF\xBF"},
      {"4 octets tronque en fin", "\xF0\x9F\x98", "R"},
      {"4 octets tronque puis ASCII", "\xF0\x9F\x98x", "Rx"},
      {"3 octets tronque", "a\xE2\x82", "aR"},
      {"debut seul", "\xC3", "R"},
      {"E0 80 : surlong", "\xE0\x80", "RR"},
      {"E0 80 80 : surlong", "\xE0\x80\x80", "RRR"},
      {"C0 AF : surlong", "\xC0\xAF", "RR"},
      {"C1 BF : surlong", "\xC1\xBF", "RR"},
      {"F0 80 80 80 : surlong", "\xF0\x80\x80\x80", "RRRR"},
      {"ED A0 80 : demi-code", "\xED\xA0\x80", "RRR"},
      {"ED BF BF : demi-code", "\xED\xBF\xBF", "RRR"},
      {"F4 90 80 80 : au-dela de U+10FFFF", "\xF4\x90\x80\x80", "RRRR"},
      {"F5 : jamais valide", "\xF5\x80\x80\x80", "RRRR"},
      {"FF et FE", "\xFF\xFE", "RR"},
      {"continuation seule", "\x80\xBF", "RR"},
      {"debut suivi d'un autre debut", "\xE2\xC3\xA9", "R\xC3\xA9"},
      {"3 octets coupe par ASCII", "\xE2\x82" "a", "Ra"},
      // The example Unicode gives for the practice: 61 F1 80 80 E1 80 C2 62 80 63 80 BF 64.
      {"exemple Unicode", "\x61\xF1\x80\x80\xE1\x80\xC2\x62\x80\x63\x80\xBF\x64", "aRRRbRcRRd"},
      {"NUL garde", std::string("a\0b", 3), std::string("a\0b", 3)},
      {"fautes entre de longues suites valides",
       std::string(40, 'a') + "\xC3\xA9\xFF" + std::string(40, 'b') + "\xE2\x82",
       std::string(40, 'a') + "\xC3\xA9R" + std::string(40, 'b') + "R"},
  };
  for (const auto& c : cas) {
    const std::string voulu = attendu(c.sortie);
    EXPECT_EQ(utf8_avec_remplacement(c.octets), voulu) << c.nom;
    // Input is valid exactly when replacement leaves it unchanged, so the expected answer needs no
    // column of its own.
    EXPECT_EQ(utf8_valide(c.octets), voulu == c.octets) << c.nom;
    EXPECT_TRUE(utf8_valide(utf8_avec_remplacement(c.octets))) << c.nom;
  }
}

// longueur is how far to advance, even when there is no value, and it is at least 1 so that a loop
// moves on. E2 82 before an "a" gives 2, which leaves the "a" for the next step; ED A0 80 gives 1,
// because A0 cannot follow ED.
TEST(Utf8, PasAPas) {
  struct Cas {
    const char* nom;
    std::string octets;
    std::size_t position;
    std::optional<char32_t> valeur;
    std::size_t longueur;
  } cas[] = {
      {"ASCII", "ab", 1, U'b', 1},
      {"NUL", std::string("\0", 1), 0, U'\0', 1},
      {"2 octets", "x\xC3\xA9", 1, U'\u00E9', 2},
      {"3 octets", "\xE2\x80\xAF", 0, U'\u202F', 3},
      {"4 octets", "\xF4\x8F\xBF\xBF", 0, U'\U0010FFFF', 4},
      {"surlong", "\xC0\xA0", 0, std::nullopt, 1},
      {"coupe par ASCII", "\xE2\x82" "a", 0, std::nullopt, 2},
      {"tronque en fin", "\xF0\x9F\x98", 0, std::nullopt, 3},
      {"demi-code", "\xED\xA0\x80", 0, std::nullopt, 1},
      {"continuation seule", "a\x80", 1, std::nullopt, 1},
  };
  for (const auto& c : cas) {
    auto pas = pas_utf8(c.octets, c.position);
    EXPECT_EQ(pas.valeur, c.valeur) << c.nom;
    EXPECT_EQ(pas.longueur, c.longueur) << c.nom;
  }
}

}  // namespace
}  // namespace velto

namespace velto {
namespace {

// Each length's edges encode to the bytes the decoder reads back as that value.
TEST(Utf8, Ajouter) {
  // 7F and 80 lie either side of the step from one byte to two, 7FF and 800 of that from two to
  // three; 10000 is the first value on four and 10FFFF the last of all.
  for (char32_t c : {U'\0', U'\x7F', U'\x80', U'\u07FF', U'\u0800', U'\uFFFD', U'\U00010000', U'\U0010FFFF'}) {
    std::string s;
    ajouter_utf8(s, c);
    auto pas = pas_utf8(s, 0);
    // Compared as an optional, so a failed step cannot pass for U+0000.
    EXPECT_EQ(pas.valeur, std::optional<char32_t>(c)) << std::uint32_t(c);
    EXPECT_EQ(pas.longueur, s.size()) << std::uint32_t(c);
  }
}

}  // namespace
}  // namespace velto
