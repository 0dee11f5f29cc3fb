/*
 * Answers every request to open or reveal something with the same error, ignoring its argument;
 * callers must handle this refusal.
 */
#include "shell/ouvreur.hpp"

namespace velto::shell {

Resultat<void> ouvrir_adresse(std::string_view) { return std::unexpected("Ouverture indisponible."); }
Resultat<void> ouvrir_chemin(const std::filesystem::path&) { return std::unexpected("Ouverture indisponible."); }
Resultat<void> reveler_chemin(const std::filesystem::path&) { return std::unexpected("Ouverture indisponible."); }

}  // namespace velto::shell
