/*
 * Copies out the configured icon only if both sides are positive and the pixel bytes match
 * exactly: 1024 for 16 × 16.
 */
#include "shell/assemblage.hpp"

namespace velto::shell {

Resultat<configuration::IconeBrute> icone_par_defaut(const configuration::Contexte& c) {
  const auto& i = c.icone;
  if (i.largeur <= 0 || i.hauteur <= 0 || i.rgba.empty() ||
      i.rgba.size() != static_cast<std::size_t>(i.largeur) * static_cast<std::size_t>(i.hauteur) * 4)
    return std::unexpected("icône par défaut");
  return i;
}

}  // namespace velto::shell
