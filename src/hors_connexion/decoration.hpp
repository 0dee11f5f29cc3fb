// The offline-folder look: our icon and ".directory" on a pair's local folder.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "hors_connexion/etat.hpp"

namespace velto::hors_connexion {

namespace fs = std::filesystem;

inline constexpr std::string_view NOM_ICONE_DOSSIER = "dossier-veltosuite.png";
inline constexpr std::string_view NOM_FICHIER_DIRECTORY = ".directory";
inline constexpr std::string_view MARQUE_DECORATION = "# Posé par VeltoSuite : dossier disponible hors connexion.";
inline constexpr std::string_view ATTRIBUT_ICONE = "metadata::custom-icon";
// How long one gio run may take: a hung gio never holds the loop.
inline constexpr std::chrono::milliseconds ATTENTE_GIO{4000};

// The 256 × 256 RGBA PNG carried in the binary.
std::string_view image_dossier_veltosuite();

// The folders decorated since the process started.
Garde<std::vector<fs::path>>& DOSSIERS_DECORES();

// The three lines of our ".directory" for this icon file.
std::string texte_directory(const fs::path& icone);
// The text holds our marker line somewhere.
bool porte_la_marque(std::string_view texte);
// The custom icon in the output of "gio info -a metadata::custom-icon".
std::optional<std::string> icone_dans_sortie_gio(std::string_view sortie);
// The folder's custom icon as gio tells it; nothing without one or without gio.
std::optional<std::string> lire_icone_dossier(const fs::path& dossier);

// Decorates `local` once per process run (data directory `donnees` holds the
// icon file); failures are silent and retried before the next pass.
void poser_icone_dossier(const fs::path& donnees, const fs::path& local);

// Takes our decoration off `local`, leaving a user's own icon.
void retirer_icone_dossier(const fs::path& local);

}  // namespace velto::hors_connexion
