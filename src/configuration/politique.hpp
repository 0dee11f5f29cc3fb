// The content security policy of the interface and its extension for each
// served page.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "commun/erreurs.hpp"

namespace velto::configuration {

// Texts that a page may carry where it wants a fresh nonce.
inline constexpr std::string_view NONCE_SCRIPT = "__VELTO_NONCE_SCRIPT__";
inline constexpr std::string_view NONCE_STYLE = "__VELTO_NONCE_STYLE__";

// The configured policy, built from the hosts of the build settings.
std::string politique_configuree();

struct PageProtegee {
  std::string politique;  // the header value
  std::string texte;      // the page with its placeholders replaced
};

// For script-src then style-src: replaces every placeholder of the page by
// its own fresh nonce, and when there is a nonce or a hash, adds the
// directive if missing, then 'self' (unless there), the nonces in order of
// occurrence and the hashes in the given order. A failed nonce draw answers
// "Tirage aléatoire impossible.".
Resultat<PageProtegee> etendre_politique(std::string_view politique, std::string texte,
                                         std::span<const std::string_view> hachages_script,
                                         std::span<const std::string_view> hachages_style);

}  // namespace velto::configuration
