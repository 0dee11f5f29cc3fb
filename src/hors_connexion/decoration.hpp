// The offline-folder look: our icon and ".directory" on a pair's local folder.
#pragma once

#include <filesystem>

namespace velto::hors_connexion {

namespace fs = std::filesystem;

// Decorates `local` once per process run (data directory `donnees` holds the
// icon file); failures are silent and retried before the next pass.
void poser_icone_dossier(const fs::path& donnees, const fs::path& local);

// Takes our decoration off `local`, leaving a user's own icon.
void retirer_icone_dossier(const fs::path& local);

}  // namespace velto::hors_connexion
