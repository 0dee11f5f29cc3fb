// The 28-symbol codes: their layout pinned, read back through every typing
// variant, and the three reading messages.
#include "coffre/local/codes_coffre.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "coffre/local/enveloppe_coffre.hpp"

namespace velto::coffre {
namespace {

// The bytes 0 to 15: each differs from the others, so a swapped or dropped byte changes the code.
const std::string kSecretSuite = [] {
  std::string s;
  for (int i = 0; i < 16; ++i) s += char(i);
  return s;
}();
const std::string kFaute = "Ce code contient une faute de frappe : relisez-le signe par signe.";
const std::string kNombre = "Le code compte 28 signes (7 groupes de 4) : vérifiez qu’il n’en manque pas.";

std::string remplacer(std::string s, char de, std::string_view par) {
  std::string r;
  // Works byte by byte and never rescans what it inserts; an empty replacement deletes the
  // character.
  for (char c : s)
    if (c == de)
      r.append(par);
    else
      r.push_back(c);
  return r;
}

std::string minuscules(std::string s) {
  for (auto& c : s)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  return s;
}

// Every symbol separated by `sep`, the hyphens dropped.
std::string espace(const std::string& code, std::string_view sep) {
  std::string r;
  for (char c : code)
    if (c != '-') {
      r += c;
      r += sep;
    }
  return r;
}

TEST(CodesCoffre, DispositionFigee) {
  // Golden values computed outside the program from the labels: a device that
  // wrote them differently could not read another device's sheet.
  EXPECT_EQ(formater_code_secours(kSecretSuite, false), "000G-40R4-0M30-E209-185G-R38E-1W50");
  // The same secret as a pairing code changes nothing but the check value: 292 = 9 x 32 + 4 gives
  // 94.
  EXPECT_EQ(formater_code_secours(kSecretSuite, true), "000G-40R4-0M30-E209-185G-R38E-1W94");
  EXPECT_EQ(valeur_de_controle(kSecretSuite, false), 160);
  EXPECT_EQ(valeur_de_controle(kSecretSuite, true), 292);
  // The last group is left out because it holds the zero bits and the check value, which are not
  // all ones.
  EXPECT_EQ(formater_code_secours(std::string(16, '\xFF'), false).substr(0, 30), "ZZZZ-ZZZZ-ZZZZ-ZZZZ-ZZZZ-ZZZZ-");
}

TEST(CodesCoffre, RelusParToutesLesSaisies) {
  for (int n = 0; n < 40; ++n) {
    auto secret = alea_secret();
    ASSERT_TRUE(secret);
    for (bool appairage : {false, true}) {
      const std::string code = formater_code_secours(*secret, appairage);
      // 28 symbols and the 6 hyphens between the 7 groups.
      ASSERT_EQ(code.size(), 34u);
      const std::vector<std::string> saisies = {
          code,
          minuscules(code),
          remplacer(code, '-', ""),
          remplacer(code, '-', " "),
          remplacer(code, '-', "\r\n"),
          remplacer(code, '-', "."),
          remplacer(code, '-', "\u00A0"),
          espace(code, "\t"),
          " \n" + code + "-. ",
          remplacer(remplacer(code, '0', "O"), '1', "I"),
          remplacer(remplacer(code, '0', "o"), '1', "l"),
          remplacer(code, '1', "L"),
          remplacer(code, '1', "i"),
      };
      for (const auto& s : saisies) {
        auto lu = lire_code_secours(s, appairage);
        ASSERT_TRUE(lu) << s << " : " << lu.error();
        EXPECT_EQ(*lu, *secret) << s;
      }
    }
  }
}

TEST(CodesCoffre, MessagesDeLecture) {
  const std::string code = formater_code_secours(kSecretSuite, false);
  const std::string signes = remplacer(code, '-', "");
  std::string change = signes;
  change[5] = change[5] == 'A' ? 'B' : 'A';
  std::string bits_nuls_poses = signes;  // symbol 26 carries bits 125-129: set bit 129
  // This sets the lowest of the two spare bits, turning W (28) into X (29). The secret's 16 bytes
  // and the check symbols stay the same, so the refusal has to come from a test that the spare
  // bits are zero.
  bits_nuls_poses[25] = ALPHABET_CODE[ALPHABET_CODE.find(signes[25]) | 1];
  // The order of the tests decides the message: first the number of signs, then a sign outside the
  // alphabet, then the spare bits and the check value. Signs are counted as characters, not bytes:
  // é takes two bytes but leaves the count at 28.
  struct Cas {
    std::string texte;
    bool appairage;
    std::string message;
  } cas[] = {
      {signes.substr(1), false, kNombre},
      {signes + "0", false, kNombre},
      {"", false, kNombre},
      {"- . \t\n\u00A0", false, kNombre},
      {"u" + signes.substr(2), false, kNombre},  // counted before any symbol is looked at
      {"u" + signes.substr(1), false, "« u » ne fait pas partie du code : vérifiez ce signe."},
      {signes.substr(0, 27) + "U", false, "« U » ne fait pas partie du code : vérifiez ce signe."},
      {"é" + signes.substr(1), false, "« é » ne fait pas partie du code : vérifiez ce signe."},
      {"_" + signes.substr(1), false, "« _ » ne fait pas partie du code : vérifiez ce signe."},
      {change, false, kFaute},
      {bits_nuls_poses, false, kFaute},
      {code, true, kFaute},  // a recovery code typed as a pairing code
      {formater_code_secours(kSecretSuite, true), false, kFaute},
  };
  for (const auto& c : cas) {
    auto lu = lire_code_secours(c.texte, c.appairage);
    ASSERT_FALSE(lu) << c.texte;
    EXPECT_EQ(lu.error(), c.message) << c.texte;
  }
}

TEST(CodesCoffre, SignesIgnores) {
  for (char32_t c : {U'\t', U'\n', U'\r', U' ', U'-', U'.', U'\u00A0'}) EXPECT_TRUE(signe_ignore(c)) << unsigned(c);
  // Signs outside the short ignored list are counted and reported, even other kinds of space such
  // as U+2009 and U+202F.
  for (char32_t c : {U'_', U'\v', U'\u2009', U'\u202F', U',', U'0'}) EXPECT_FALSE(signe_ignore(c)) << unsigned(c);
}

}  // namespace
}  // namespace velto::coffre
