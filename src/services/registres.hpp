// The registries of chosen and openable files that gate the interface's
// access to local files. Both only grow during the process run.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "commun/erreurs.hpp"

namespace velto::services {

// Enters the canonical form of each path among the chosen files (paths
// without a canonical form are left out).
void retenir_fichiers_choisis(const std::vector<std::string>& chemins);

// The same for the files found under a chosen folder.
void retenir_fichiers_decrits(const std::vector<std::filesystem::path>& chemins);

// Enters the path as received and, when it resolves, its canonical form among
// the openable files.
void retenir_fichier_ouvrable(const std::filesystem::path& chemin);

// The canonical path when it was chosen, or the French refusal.
Resultat<std::filesystem::path> verifier_fichier_choisi(std::string_view chemin);

bool verifier_fichier_ouvrable(std::string_view chemin);

// The canonical form (realpath), or the system's error text.
Resultat<std::filesystem::path> forme_canonique(const std::filesystem::path& chemin);

}  // namespace velto::services
