// Opening addresses and files with the desktop's applications.
#pragma once

#include <filesystem>
#include <string_view>

#include "commun/erreurs.hpp"

namespace velto::shell {

// Opens an address with the system's handler for its scheme.
Resultat<void> ouvrir_adresse(std::string_view adresse);
// Opens a local file or folder with its default application.
Resultat<void> ouvrir_chemin(const std::filesystem::path& chemin);
// Shows the item in the file manager.
Resultat<void> reveler_chemin(const std::filesystem::path& chemin);

}  // namespace velto::shell
