// Per-user folders, all derived from the application identifier.
#pragma once

#include <expected>
#include <filesystem>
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

}  // namespace velto
