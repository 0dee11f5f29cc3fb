// The readers of the layer's operation arguments.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "commun/erreurs.hpp"
#include "commun/json.hpp"

namespace velto::vue {

// "« cle » est attendu (un nombre entier positif)." and its kin.
Resultat<std::uint64_t> argument_numero(const Json& args, std::string_view cle);
Resultat<std::vector<std::string>> argument_textes(const Json& args, std::string_view cle);
Resultat<std::string> argument_texte(const Json& args, std::string_view cle);
Resultat<bool> argument_booleen(const Json& args, std::string_view cle);
Resultat<std::int32_t> argument_entier(const Json& args, std::string_view cle);
// Absent or null answers nullopt; a value of the wrong kind is an error.
Resultat<std::optional<std::string>> argument_texte_facultatif(const Json& args, std::string_view cle);
Resultat<std::optional<bool>> argument_booleen_facultatif(const Json& args, std::string_view cle);

// The error of the first failed read, in argument order.
template <typename... R>
std::optional<std::string> premiere_erreur(const R&... lus) {
  std::optional<std::string> e;
  ((e || lus ? void() : void(e = lus.error())), ...);
  return e;
}

}  // namespace velto::vue
