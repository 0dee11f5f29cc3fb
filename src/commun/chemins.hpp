// Per-user folders, all derived from the application identifier.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace velto {

inline constexpr std::string_view IDENTIFIANT_APPLICATION = "fr.veltosuite.desktop";

// ($XDG_DATA_HOME | $HOME/.local/share)/fr.veltosuite.desktop, and the same for
// configuration (.config) and cache (.cache). An empty or relative XDG value is
// ignored, as the XDG rules say. Nothing is created.
std::expected<std::filesystem::path, std::string> dossier_donnees();
std::expected<std::filesystem::path, std::string> dossier_configuration();
std::expected<std::filesystem::path, std::string> dossier_cache();

// The home folder ($HOME, else the password database).
std::expected<std::filesystem::path, std::string> dossier_personnel();

// An XDG base folder: `variable` when it holds an absolute path, else
// `repli` under the home folder.
std::expected<std::filesystem::path, std::string> dossier_xdg(const char* variable, const char* repli);

// A user folder of $XDG_CONFIG_HOME/user-dirs.dirs ("DOWNLOAD" for the line
// XDG_DOWNLOAD_DIR="$HOME/Téléchargements"); nullopt when the file or the line
// is missing or names the home folder itself, which turns the folder off.
std::expected<std::optional<std::filesystem::path>, std::string> dossier_utilisateur(std::string_view cle);

}  // namespace velto
