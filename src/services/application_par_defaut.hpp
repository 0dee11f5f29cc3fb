// The name of the desktop application that opens a kind of document.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "socle/commandes.hpp"

namespace velto::services {

// How long xdg-mime may take before it counts as no answer.
inline constexpr std::chrono::milliseconds ATTENTE_XDG_MIME{4000};

// The MIME type of a document extension of the fixed table.
std::optional<std::string_view> type_mime_document(std::string_view extension);

// The application's name, or nothing.
std::optional<std::string> logiciel_pour(std::string_view extension);

// The data folders searched for desktop entries, in order.
std::vector<std::filesystem::path> dossiers_de_donnees();

std::optional<std::string> chercher_fichier_desktop(std::string_view nom_fichier);
std::optional<std::string> lire_nom_desktop(const std::filesystem::path& dossier, std::string_view nom_fichier);

// Runs a program found through the search path and returns its standard
// output; nothing when it cannot start or does not finish in time.
std::optional<std::string> sortie_programme(const std::vector<std::string>& arguments,
                                            std::chrono::milliseconds attente);

socle::ReponseCommande commande_logiciel_pour(const socle::Appel& a);

}  // namespace velto::services
