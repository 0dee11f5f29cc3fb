#include "commun/texte.hpp"

#include <array>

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

std::string_view rogner_ascii(std::string_view s) { return rogner_octets(s, " \t\n\v\f\r"); }

std::string_view rogner_octets(std::string_view s, std::string_view octets) {
  while (!s.empty() && octets.find(s.front()) != std::string_view::npos) s.remove_prefix(1);
  while (!s.empty() && octets.find(s.back()) != std::string_view::npos) s.remove_suffix(1);
  return s;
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
    if (s[i] == '%' && i + 2 < s.size() && valeur_hex(s[i + 1]) >= 0 && valeur_hex(s[i + 2]) >= 0) {
      r += static_cast<char>(valeur_hex(s[i + 1]) * 16 + valeur_hex(s[i + 2]));
      i += 2;
    } else {
      r += s[i];
    }
  }
  return r;
}

bool est_blanc_unicode(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

std::string rogner_unicode(std::string_view s) {
  // The UTF-8 forms of the est_blanc_unicode characters.
  static constexpr std::array<std::string_view, 25> blancs{
      "\t",     "\n",     "\v",     "\f",     "\r",     " ",      "\u0085", "\u00A0", "\u1680",
      "\u2000", "\u2001", "\u2002", "\u2003", "\u2004", "\u2005", "\u2006", "\u2007", "\u2008",
      "\u2009", "\u200A", "\u2028", "\u2029", "\u202F", "\u205F", "\u3000"};
  auto blanc_au_bout = [](std::string_view v, bool debut) -> std::size_t {
    for (auto b : blancs)
      if (debut ? v.starts_with(b) : v.ends_with(b)) return b.size();
    return 0;
  };
  for (std::size_t n; (n = blanc_au_bout(s, true)) != 0;) s.remove_prefix(n);
  for (std::size_t n; (n = blanc_au_bout(s, false)) != 0;) s.remove_suffix(n);
  return std::string(s);
}

bool est_alnum_ascii(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

}  // namespace velto
