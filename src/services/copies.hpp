// The private copies folder of the cache directory and small desktop helpers
// shared by the features that put files on the local disk.
#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "commun/erreurs.hpp"

namespace velto::services {

namespace fs = std::filesystem;

inline constexpr std::int64_t AGE_MAX_COPIE_S = 172800;  // 48 hours

// "<cache>/fichiers", created and set to 0700 on every call; the first call of
// the process removes stale copies first (concurrent first callers wait).
Resultat<fs::path> dossier_fichiers();
// The same under a given cache root with a given once-guard.
Resultat<fs::path> dossier_fichiers_sous(const fs::path& racine, std::once_flag& nettoyage);

// Removes the entries of "pieces-jointes", "cloud" and "envois" whose own
// modification time is strictly more than 48 hours before `maintenant`.
void nettoyer_cache(const fs::path& dossier, std::chrono::system_clock::time_point maintenant);

// Removes a file or a folder tree, never following links, ignoring failures.
void effacer_recursivement(const fs::path& chemin);

// Opens the file with the desktop's default application for its type.
Resultat<void> ouvrir_avec_le_poste(std::string_view chemin);

// The name shown in the failure of ouvrir_avec_le_poste.
std::string nom_pour_message(std::string_view chemin);

// Free bytes for unprivileged users on the file system holding the path or its
// closest existing ancestor.
std::optional<std::uint64_t> place_libre(const fs::path& chemin);

}  // namespace velto::services
