// Start at login: an autostart entry of the desktop session that runs the
// program with the single argument "--minimise".
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "commun/erreurs.hpp"

namespace velto::shell {

// ($XDG_CONFIG_HOME | $HOME/.config)/autostart/VeltoSuite.desktop
Resultat<std::filesystem::path> chemin_entree_demarrage();

// The program the entry runs: $APPIMAGE when the program runs from one, else
// the running executable.
Resultat<std::filesystem::path> programme_a_lancer();

// The Exec value: the program quoted as desktop entries ask, then "--minimise".
Resultat<std::string> ligne_exec(const std::filesystem::path& programme);

// A failure to write or remove the entry: the lead-in, then the entry's path
// and the system's reason.
inline constexpr std::string_view ECHEC_ACTIVATION_DEMARRAGE =
    "Le démarrage avec la session n’a pas pu être activé : {}";
inline constexpr std::string_view ECHEC_DESACTIVATION_DEMARRAGE =
    "Le démarrage avec la session n’a pas pu être désactivé : {}";

Resultat<void> activer_demarrage_session();
Resultat<void> desactiver_demarrage_session();
Resultat<bool> demarrage_session_actif();

}  // namespace velto::shell
