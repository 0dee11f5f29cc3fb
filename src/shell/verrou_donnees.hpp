// The desktop application's hold on its data folder: one copy at a time works in it.
#pragma once

#include <chrono>
#include <string_view>

#include "commun/erreurs.hpp"
#include "commun/temps.hpp"

namespace velto::shell {

// The lock file, at the top of the data folder: the clean-ups (forgetting the
// account, the mail copy, the editor profiles, the vault) remove only folders
// and files below it, and nothing ever removes this file.
inline constexpr std::string_view NOM_VERROU_DONNEES = "application.verrou";

// How long a launch waits for a copy that is ending (quitting, or killed and
// its files not yet closed by the system) to let go of the folder.
inline constexpr std::chrono::milliseconds ATTENTE_VERROU_DONNEES{3000};

// The product name, then the data folder.
inline constexpr std::string_view TEXTE_DONNEES_OCCUPEES =
    "{} est déjà ouvert avec ce dossier de données ({}) et une seule copie peut s’en servir. Fermez-le, puis "
    "relancez-le.";

// Makes the data folder (0700) and takes the lock of NOM_VERROU_DONNEES in it
// for the rest of the process; TEXTE_DONNEES_OCCUPEES when another process
// still holds it after ATTENTE_VERROU_DONNEES. Where no lock can be had (no
// data folder, a folder or lock file that cannot be made, a file system
// without locks) the application starts without it, as its writers then fail
// or take turns on their own. Taken again in a process that holds it, it
// answers success.
Resultat<void> tenir_dossier_donnees(std::string_view nom_produit, Horloge& horloge = horloge_systeme());

}  // namespace velto::shell
