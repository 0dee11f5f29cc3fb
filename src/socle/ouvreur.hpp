// Opening addresses and files with the desktop's applications.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "commun/erreurs.hpp"

namespace velto::socle {

// Opens an address with the system's handler for its scheme.
Resultat<void> ouvrir_adresse(std::string_view adresse);
// The "file://" address of an absolute path, percent-encoded; empty when it
// cannot be made.
std::string uri_fichier(const std::filesystem::path& chemin);
// Opens a local file or folder with its default application.
Resultat<void> ouvrir_chemin(const std::filesystem::path& chemin);
// Shows the item in the file manager without waiting for it: `fin` gets the
// outcome on the caller's main context, or at once, before this returns, when
// the path is not an existing absolute one.
void reveler_chemin(const std::filesystem::path& chemin, std::function<void(Resultat<void>)> fin);
// Runs a program found on PATH with these arguments (no shell, standard
// streams on /dev/null) and waits for it: its exit status, -1 when it did not start.
int executer_programme(const std::vector<std::string>& args);

}  // namespace velto::socle
