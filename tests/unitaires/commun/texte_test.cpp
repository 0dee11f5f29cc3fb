#include "commun/texte.hpp"

#include <gtest/gtest.h>

#include <string>

namespace velto {
namespace {

using namespace std::string_literals;

TEST(Texte, CasseAsciiSeulement) {
  // The letters' neighbours in the ASCII table and non-ASCII bytes stay as they are.
  const std::string melange = "@AZ[`az{\xC3\x89\xC3\xA9\xFF"s;
  EXPECT_EQ(minuscules_ascii(melange), "@az[`az{\xC3\x89\xC3\xA9\xFF"s);
  EXPECT_EQ(majuscules_ascii(melange), "@AZ[`AZ{\xC3\x89\xC3\xA9\xFF"s);
  EXPECT_EQ(minuscules_ascii("a\0B"s), "a\0b"s);

  struct Cas {
    std::string a, b;
    bool egaux;
  } cas[] = {
      {"Content-Type", "content-TYPE", true},
      {"", "", true},
      {"base64", "base6", false},
      {"\xC3\x89t\xC3\xA9", "\xC3\xA9t\xC3\xA9", false},  // É and é differ beyond ASCII
      {"@", "`", false},                                     // 0x40 and 0x60 are no letters
      {"[", "{", false},
  };
  for (const auto& c : cas) EXPECT_EQ(egal_sans_casse_ascii(c.a, c.b), c.egaux) << c.a << " / " << c.b;
}

TEST(Texte, FinDeLigne) {
  using namespace std::string_literals;
  for (std::string s : {"a\rb"s, "a\nb"s, "a\0b"s, "\0"s})
    EXPECT_TRUE(contient_fin_de_ligne(s)) << s.size();
  for (std::string s : {""s, "a b\t\x7f\xc3\xa9"s}) EXPECT_FALSE(contient_fin_de_ligne(s)) << s;
}

TEST(Texte, RognerAscii) {
  EXPECT_EQ(rogner_ascii(" \t\n\v\f\rmot  mot\r\n"), "mot  mot");
  EXPECT_EQ(rogner_ascii(" \t "), "");
  // Only ASCII blanks: a no-break space or a NUL is kept.
  EXPECT_EQ(rogner_ascii("\xC2\xA0x\0"s), "\xC2\xA0x\0"s);
}

TEST(Texte, RognerOctets) {
  EXPECT_EQ(rogner_octets("<<a<b>>", "<>"), "a<b");
  EXPECT_EQ(rogner_octets("><>", "<>"), "");
  EXPECT_EQ(rogner_octets(" <a> ", "<>"), " <a> ");  // only the bytes given
  EXPECT_EQ(rogner_octets("\0a\0"s, "\0"s), "a");
}

TEST(Texte, Decouper) {
  using V = std::vector<std::string_view>;
  struct Cas {
    std::string_view entree;
    V morceaux;
  } cas[] = {
      {"", {""}},
      {"a", {"a"}},
      {"a.b", {"a", "b"}},
      {".a.", {"", "a", ""}},
      {"a..b", {"a", "", "b"}},
  };
  for (const auto& c : cas) EXPECT_EQ(decouper(c.entree, '.'), c.morceaux) << c.entree;
}

TEST(Texte, ChiffresHexadecimaux) {
  struct Cas {
    char c;
    int valeur;
  } cas[] = {{'0', 0}, {'9', 9}, {'a', 10}, {'f', 15}, {'A', 10}, {'F', 15}, {'g', -1}, {'G', -1},
             {'/', -1}, {':', -1}, {'@', -1}, {'`', -1}, {'\0', -1}, {'\xE1', -1}};
  for (const auto& c : cas) EXPECT_EQ(valeur_hex(c.c), c.valeur) << int(c.c);
}

TEST(Texte, DecoderPourcents) {
  struct Cas {
    std::string entree, sortie;
  } cas[] = {
      {"a%20b", "a b"},
      {"%41%42", "AB"},
      {"%e9%C3%A9", "\xE9\xC3\xA9"},  // bytes, not checked as UTF-8
      {"%00", "\0"s},
      {"%", "%"},
      {"%4", "%4"},
      {"x%4", "x%4"},
      {"%4g", "%4g"},
      {"%%41", "%A"},
      {"%2541", "%41"},  // decoded once only
      {"", ""},
  };
  for (const auto& c : cas) EXPECT_EQ(decoder_pourcents(c.entree), c.sortie) << c.entree;
}

std::string utf8(char32_t c) {
  std::string r;
  if (c < 0x80) {
    r += static_cast<char>(c);
  } else if (c < 0x800) {
    r += static_cast<char>(0xC0 | (c >> 6));
    r += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    r += static_cast<char>(0xE0 | (c >> 12));
    r += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    r += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    r += static_cast<char>(0xF0 | (c >> 18));
    r += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    r += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    r += static_cast<char>(0x80 | (c & 0x3F));
  }
  return r;
}

TEST(Texte, BlancsUnicode) {
  for (char32_t c : {U'\t', U'\r', U' ', U'\u0085', U'\u00A0', U'\u1680', U'\u2000', U'\u200A', U'\u2028',
                     U'\u2029', U'\u202F', U'\u205F', U'\u3000'})
    EXPECT_TRUE(est_blanc_unicode(c)) << std::hex << std::uint32_t(c);
  for (char32_t c : {U'\u0008', U'\u000E', U'\u001F', U'\u0084', U'\u0086', U'\u180E', U'\u200B', U'\u2060',
                     U'\uFEFF', U'\U00010000'})
    EXPECT_FALSE(est_blanc_unicode(c)) << std::hex << std::uint32_t(c);

  // The trimmer knows exactly the characters of the set, at both ends.
  for (char32_t c = 0; c <= 0x10FFFF; ++c) {
    if (c >= 0xD800 && c <= 0xDFFF) continue;
    const std::string b = utf8(c);
    const std::string attendu = est_blanc_unicode(c) ? "x" : b + "x" + b;
    ASSERT_EQ(rogner_unicode(b + "x" + b), attendu) << std::hex << std::uint32_t(c);
  }
}

TEST(Texte, RognerUnicode) {
  struct Cas {
    std::string entree, sortie;
  } cas[] = {
      {"\u3000\t a b\u00A0\u2028", "a b"},
      {" \u2003 ", ""},
      {"", ""},
      {"\u200B x \u200B", "\u200B x \u200B"},
      {"\xEF\xBB\xBF" "x", "\xEF\xBB\xBF" "x"},
      {"\xC0\xA0x\xC0\xA0", "\xC0\xA0x\xC0\xA0"},          // an overlong space is no blank
      {"\xC2 x", "\xC2 x"},                                // a cut sequence stops the start
      {"x\xE2\xC2\xA0", "x\xE2"},                          // ill-formed bytes before a blank at the end
      {"\xE2\x80", "\xE2\x80"},
      {"a\u3000\u00A0b", "a\u3000\u00A0b"},            // blanks inside, plain ends
      {"a\xC2" "b", "a\xC2" "b"},                          // a cut sequence before a plain end
      {"\t", ""},
  };
  for (const auto& c : cas) {
    EXPECT_EQ(rogner_unicode(c.entree), c.sortie) << c.entree;
    EXPECT_EQ(rogner_unicode_vue(c.entree), c.sortie) << c.entree;
    std::string en_place = c.entree;
    rogner_unicode_en_place(en_place);
    EXPECT_EQ(en_place, c.sortie) << c.entree;
  }
}

}  // namespace
}  // namespace velto

namespace velto {
namespace {
TEST(TexteAscii, AlphanumeriqueSansLaLocale) {
  std::string oui, non;
  for (int b = 0; b < 256; ++b) (est_alnum_ascii(static_cast<char>(b)) ? oui : non) += static_cast<char>(b);
  EXPECT_EQ(oui, "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz");
}
}  // namespace
}  // namespace velto

#include <unicode/uloc.h>

namespace velto {
namespace {
// The full mapping, and the same result when ICU's default locale is one with
// its own rules (Turkish dotless i, Lithuanian dots).
TEST(Texte, MinusculesUnicodeSansLaLocale) {
  struct Cas {
    std::string entree, sortie;
  } cas[] = {
      {"ÉCOLE Ä", "école ä"},
      {"I\u0130", "ii\u0307"},
      // Plain ASCII: only A to Z change, and I stays dotted whatever the locale.
      {std::string("WWW.Exemple.TEST/In@[`{\x01\x7F\0Z", 27), std::string("www.exemple.test/in@[`{\x01\x7F\0z", 27)},
      {"ΟΔΟΣ ΣΑΣ", "οδος σας"},
      {"\u212A", "k"},
      {"\U0001D400\U00010400", "\U0001D400\U00010428"},
      {"a\xFF" "B", "a\uFFFD" "b"},
      {"", ""},
  };
  std::string avant = uloc_getDefault();
  for (const char* locale : {"en_US", "tr_TR", "lt_LT"}) {
    UErrorCode e = U_ZERO_ERROR;
    uloc_setDefault(locale, &e);
    for (const auto& c : cas) EXPECT_EQ(minuscules_unicode(c.entree), c.sortie) << locale << " " << c.entree;
  }
  UErrorCode e = U_ZERO_ERROR;
  uloc_setDefault(avant.c_str(), &e);
}
}  // namespace
}  // namespace velto
