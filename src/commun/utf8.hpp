// The one UTF-8 decoder of the program: stepping through text and the lossy
// conversion built on it.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace velto {

// Returns the bytes as valid UTF-8: every maximal subpart of an ill-formed
// sequence (Unicode's "substitution of maximal subparts") becomes one U+FFFD.
std::string utf8_avec_remplacement(std::string_view octets);

// True when the bytes are well-formed UTF-8.
bool utf8_valide(std::string_view octets);

// One step through UTF-8 bytes: the scalar value of the well-formed sequence
// at the start, or none when it is ill-formed; `longueur` is the bytes the
// sequence takes, or for an ill-formed one its maximal subpart (at least 1).
struct PasUtf8 {
  std::optional<char32_t> valeur;
  std::size_t longueur = 0;
};
// `position` must be before the end.
PasUtf8 pas_utf8(std::string_view octets, std::size_t position);

// Appends the UTF-8 bytes of one scalar value.
void ajouter_utf8(std::string& s, char32_t c);

// The longest start of the bytes that holds at most `octets` bytes and never
// cuts a sequence (an ill-formed subpart counts as one).
std::string_view debut_utf8(std::string_view s, std::size_t octets);

}  // namespace velto
