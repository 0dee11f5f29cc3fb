/*
 * Validates, decodes, repairs, writes and cuts UTF-8. The reading side rests on one scanner,
 * sequence(), which pas_utf8 wraps to add the decoded value, while the repair calls it directly
 * because it needs only lengths. A step is at least one byte long even on a fault, so the loops
 * that advance by it end. The start index must lie inside the text, as neither function checks it.
 */
#include "commun/utf8.hpp"

#include <cstdint>

namespace velto {
namespace {

constexpr std::string_view kRemplacement = "\xEF\xBF\xBD";

// Length of the well-formed sequence starting at i, or 0 when ill-formed; in
// that case `partie` receives the length of its maximal subpart (at least 1).
std::size_t sequence(std::string_view s, std::size_t i, std::size_t& partie) {
  auto o = [&](std::size_t k) { return static_cast<std::uint8_t>(s[k]); };
  std::uint8_t b0 = o(i);
  partie = 1;
  if (b0 < 0x80) return 1;
  std::size_t n;
  // The second byte's range is narrower after four lead bytes: E0 and F0 would otherwise allow
  // overlong forms, ED surrogates, and F4 values above U+10FFFF.
  std::uint8_t bas = 0x80, haut = 0xBF;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    n = 2;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    n = 3;
    if (b0 == 0xE0) bas = 0xA0;
    if (b0 == 0xED) haut = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    n = 4;
    if (b0 == 0xF0) bas = 0x90;
    if (b0 == 0xF4) haut = 0x8F;
  } else {
    return 0;
  }
  for (std::size_t k = 1; k < n; ++k) {
    if (i + k >= s.size()) return 0;
    std::uint8_t b = o(i + k);
    std::uint8_t min = k == 1 ? bas : 0x80, max = k == 1 ? haut : 0xBF;
    if (b < min || b > max) return 0;
    // Counts the bytes accepted so far. E2 82 at the end of the text is one subpart of 2, but in
    // E0 80 the second byte is refused, leaving two subparts of 1.
    partie = k + 1;
  }
  return n;
}

}  // namespace

PasUtf8 pas_utf8(std::string_view s, std::size_t i) {
  std::size_t partie;
  std::size_t n = sequence(s, i, partie);
  if (!n) return {std::nullopt, partie};
  auto o = [&](std::size_t k) { return static_cast<std::uint8_t>(s[i + k]); };
  static constexpr std::uint8_t masque_tete[] = {0, 0x7F, 0x1F, 0x0F, 0x07};
  char32_t v = o(0) & masque_tete[n];
  // E2 82 AC gives 0x2, then 0x82, then 0x20AC.
  for (std::size_t k = 1; k < n; ++k) v = (v << 6) | (o(k) & 0x3F);
  return {v, n};
}

// Runs of well-formed bytes are copied whole, and text without a fault is
// copied once.
std::string utf8_avec_remplacement(std::string_view s) {
  std::string sortie;
  std::size_t i = 0, copie = 0;  // bytes before `copie` are in `sortie`
  while (i < s.size()) {
    if (static_cast<std::uint8_t>(s[i]) < 0x80) {
      ++i;
      continue;
    }
    std::size_t partie;
    if (std::size_t n = sequence(s, i, partie)) {
      i += n;
      continue;
    }
    // `copie` is 0 only until the first fault, since every fault moves it forward; it therefore
    // also tells whether anything was replaced.
    if (copie == 0) sortie.reserve(s.size() + kRemplacement.size());
    sortie.append(s.substr(copie, i - copie)).append(kRemplacement);
    i += partie;
    copie = i;
  }
  if (copie == 0) return std::string(s);
  sortie.append(s.substr(copie));
  return sortie;
}

bool utf8_valide(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    auto pas = pas_utf8(s, i);
    if (!pas.valeur) return false;
    i += pas.longueur;
  }
  return true;
}

// Expects a Unicode scalar value, as the ranges test only its size. U+20AC takes the third branch
// and gives E2 82 AC.
void ajouter_utf8(std::string& s, char32_t c) {
  if (c < 0x80) {
    s += char(c);
  } else if (c < 0x800) {
    s += char(0xC0 | (c >> 6));
    s += char(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    s += char(0xE0 | (c >> 12));
    s += char(0x80 | ((c >> 6) & 0x3F));
    s += char(0x80 | (c & 0x3F));
  } else {
    s += char(0xF0 | (c >> 18));
    s += char(0x80 | ((c >> 12) & 0x3F));
    s += char(0x80 | ((c >> 6) & 0x3F));
    s += char(0x80 | (c & 0x3F));
  }
}

std::string_view debut_utf8(std::string_view s, std::size_t octets) {
  std::size_t i = 0;
  while (i < s.size()) {
    std::size_t n = pas_utf8(s, i).longueur;
    // Stops before a character that would pass the limit: "aé" cut at 2 bytes gives "a".
    if (i + n > octets) break;
    i += n;
  }
  return s.substr(0, i);
}

}  // namespace velto
