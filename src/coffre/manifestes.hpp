// The browsers' native-messaging manifests of the vault's host, written at
// start-up, and the question whether the vault's extension is in use here.
#pragma once

#include <array>
#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>

#include "velto/reglages.hpp"

namespace velto::coffre {

inline constexpr std::string_view NOM_HOTE_NATIF = "fr.veltosuite.coffre";
inline constexpr std::string_view DESCRIPTION_HOTE_NATIF = "VeltoSuite — Mon coffre";
inline constexpr std::string_view DOSSIER_MANIFESTES = "NativeMessagingHosts";
inline constexpr std::string_view NOM_MARQUEUR_EXTENSION = "extension-vue";
// The two extension identifiers, in the order of `allowed_origins`.
inline constexpr std::array<std::string_view, 2> IDENTIFIANTS_EXTENSION = {reglages::extension_coffre_1,
                                                                          reglages::extension_coffre_2};
// Browser folders under the configuration folder, in the order manifests are written.
inline constexpr std::array<std::string_view, 4> NAVIGATEURS = {"google-chrome", "chromium",
                                                                "BraveSoftware/Brave-Browser", "microsoft-edge"};
// The same folders in the order their profiles are searched for the extension.
inline constexpr std::array<std::string_view, 4> NAVIGATEURS_PROFILS = {"google-chrome", "microsoft-edge",
                                                                        "BraveSoftware/Brave-Browser", "chromium"};
// The marker younger than this says the extension started the host lately (90 days).
inline constexpr std::chrono::seconds FRAICHEUR_MARQUEUR{7776000};

// "chrome-extension://<identifier>/" for one identifier.
std::string origine_extension(std::string_view identifiant);

// The path the manifests name: $APPIMAGE when the executable lies inside
// $APPDIR, else the executable itself.
std::filesystem::path chemin_hote_natif(const std::filesystem::path& executable);

// The manifest's text: two-space indent, members in byte order of their names.
std::string texte_manifeste(const std::filesystem::path& chemin_hote);

// Writes the manifest into each browser folder that exists, only where its
// text differs; the first failure ends the run. Reports nothing.
void installer_hote_natif();

// True when the host started less than 90 days ago, or a browser profile holds
// one of the two extensions.
bool coffre_extension_installee();

// Registers the command and the start-up writer.
void enregistrer_manifestes();

}  // namespace velto::coffre
