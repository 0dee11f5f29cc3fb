// The refusal of any Resultat, from its sentence. Included by the sources that
// use it only, never by a header: a program's own `echec` never meets it.
#pragma once

#include <expected>
#include <string>
#include <string_view>

namespace velto {

inline std::unexpected<std::string> echec(std::string_view texte) { return std::unexpected(std::string(texte)); }

}  // namespace velto
