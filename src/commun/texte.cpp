/*
 * Works on text at two levels: byte loops that recognise ASCII alone, and scans that step through
 * UTF-8 one character at a time with pas_utf8. The byte loops leave multi-byte characters whole,
 * since none of their bytes is below 0x80. Unicode trimming finds the first character to keep,
 * then scans forward for the end of the last one. Functions that return views point into their
 * argument, whose storage must outlive them.
 */
#include "commun/texte.hpp"

#include "commun/utf8.hpp"

namespace velto {

char minuscule_ascii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

std::string minuscules_ascii(std::string_view s) {
  std::string r(s);
  for (char& c : r) c = minuscule_ascii(c);
  return r;
}

std::string majuscules_ascii(std::string_view s) {
  std::string r(s);
  for (char& c : r)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return r;
}

bool egal_sans_casse_ascii(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (minuscule_ascii(a[i]) != minuscule_ascii(b[i])) return false;
  return true;
}

bool est_blanc_ascii(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

bool contient_fin_de_ligne(std::string_view s) {
  // The explicit length 3 keeps the NUL in the set; built from the bare literal, the view would
  // stop before it.
  return s.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos;
}

std::string_view rogner_ascii(std::string_view s) { return rogner_octets(s, " \t\n\v\f\r"); }

std::string_view rogner_octets(std::string_view s, std::string_view octets) {
  while (!s.empty() && octets.find(s.front()) != std::string_view::npos) s.remove_prefix(1);
  while (!s.empty() && octets.find(s.back()) != std::string_view::npos) s.remove_suffix(1);
  return s;
}

std::vector<std::string_view> decouper(std::string_view s, char separateur) {
  std::vector<std::string_view> r;
  for (;;) {
    auto p = s.find(separateur);
    // When no separator is left, `p` is npos and substr takes the whole rest. "a;;b" cut at ';'
    // gives "a", "" and "b".
    r.push_back(s.substr(0, p));
    if (p == std::string_view::npos) return r;
    s.remove_prefix(p + 1);
  }
}

int valeur_hex(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string decoder_pourcents(std::string_view s) {
  std::string r;
  r.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    // Both digits must lie inside the text, so a final "%4" is copied as it stands.
    if (s[i] == '%' && i + 2 < s.size() && valeur_hex(s[i + 1]) >= 0 && valeur_hex(s[i + 2]) >= 0) {
      // "%C3" gives 12 * 16 + 3 = 195. The digits are then skipped and the output is never read
      // again, so "%2541" gives "%41" and not "A".
      r += static_cast<char>(valeur_hex(s[i + 1]) * 16 + valeur_hex(s[i + 2]));
      i += 2;
    } else {
      r += s[i];
    }
  }
  return r;
}

bool est_controle(char32_t c) { return c <= 0x1F || (c >= 0x7F && c <= 0x9F); }

bool est_invisible(char32_t c) {
  return est_controle(c) || (c >= 0x200B && c <= 0x200F) ||
         (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069) || c == 0x061C || c == 0xFEFF;
}

bool est_blanc_unicode(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

namespace {

// The bytes up to the end of the last character that is not a blank, ill-formed
// bytes counting as such; from `debut` on.
std::size_t fin_utile(std::string_view s, std::size_t debut, bool (*blanc)(char32_t) = est_blanc_unicode) {
  // Starting at `debut` makes a text of blanks alone give an empty range.
  std::size_t fin = debut;
  for (std::size_t i = debut; i < s.size();) {
    auto pas = pas_utf8(s, i);
    i += pas.longueur;
    // Moves past each character to keep and stays put on blanks: for "a b " it goes to 1, then 3,
    // and ends at 3, which drops the last blank but not the inner one.
    if (!pas.valeur || !blanc(*pas.valeur)) fin = i;
  }
  return fin;
}

// `s` without the `blanc` characters at both ends.
std::string_view rognee_selon(std::string_view s, bool (*blanc)(char32_t)) {
  // Ends that are ASCII and not blank leave nothing to trim: an ASCII byte is
  // always a character of its own, whatever comes before it.
  if (!s.empty() && static_cast<unsigned char>(s.front()) < 0x80 && static_cast<unsigned char>(s.back()) < 0x80 &&
      !blanc(static_cast<unsigned char>(s.front())) && !blanc(static_cast<unsigned char>(s.back())))
    return s;
  std::size_t debut = 0;
  while (debut < s.size()) {
    auto pas = pas_utf8(s, debut);
    if (!pas.valeur || !blanc(*pas.valeur)) break;
    debut += pas.longueur;
  }
  // For " a ", `debut` is 1 and the useful end 2, so one byte is kept. When everything is blank,
  // both equal the size and the view is empty.
  return s.substr(debut, fin_utile(s, debut, blanc) - debut);
}

}  // namespace

std::string rogner_unicode(std::string_view s) { return rogner_unicode_selon(s, est_blanc_unicode); }

std::string rogner_unicode_selon(std::string_view s, bool (*blanc)(char32_t)) {
  return std::string(rognee_selon(s, blanc));
}

std::string_view rogner_unicode_vue(std::string_view s) { return rognee_selon(s, est_blanc_unicode); }

void rogner_unicode_en_place(std::string& s) {
  const auto r = rogner_unicode_vue(s);
  // `r` is a part of `s`, so equal sizes mean nothing was trimmed.
  if (r.size() == s.size()) return;
  // Both numbers are taken before erasing, because `r` looks into the very bytes that erase moves.
  const auto debut = std::size_t(r.data() - s.data()), longueur = r.size();
  // The tail goes first, while `debut + longueur` is still a valid position in `s`.
  s.erase(debut + longueur);
  s.erase(0, debut);
}

// Scanning from 0 leaves the leading blanks in place, unless the text is all blanks, which gives
// "".
std::string rogner_unicode_fin(std::string_view s) { return std::string(s.substr(0, fin_utile(s, 0))); }

std::pair<std::string, std::size_t> blancs_resserres(std::string_view s) {
  std::string r;
  std::size_t longueur = 0;
  bool blanc = false;
  for (std::size_t i = 0; i < s.size();) {
    auto p = pas_utf8(s, i);
    if (p.valeur && est_blanc_unicode(*p.valeur)) {
      // The blank is only noted here and written when a later character arrives, so a trailing run
      // leaves nothing. The test on `r` does the same for a leading run: "  a \t b" gives "a b"
      // and 3.
      blanc = true;
    } else {
      if (blanc && !r.empty()) {
        r.push_back(' ');
        ++longueur;
      }
      blanc = false;
      // Ill-formed bytes are copied unchanged, each maximal subpart counting as one in the length.
      r.append(s.substr(i, p.longueur));
      ++longueur;
    }
    i += p.longueur;
  }
  return {r, longueur};
}


bool est_alnum_ascii(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

}  // namespace velto
