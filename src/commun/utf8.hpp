// The one lossy UTF-8 decoder of the program.
#pragma once

#include <string>
#include <string_view>

namespace velto {

// Returns the bytes as valid UTF-8: every maximal subpart of an ill-formed
// sequence (Unicode's "substitution of maximal subparts") becomes one U+FFFD.
std::string utf8_avec_remplacement(std::string_view octets);

// True when the bytes are well-formed UTF-8.
bool utf8_valide(std::string_view octets);

}  // namespace velto
