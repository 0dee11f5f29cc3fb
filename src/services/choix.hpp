// The interface's native choosers of files and folders, and the opening and
// showing of registered files.
#pragma once

#include <optional>
#include <string>

#include "commun/erreurs.hpp"
#include "socle/commandes.hpp"
#include "socle/dialogues.hpp"

namespace velto::services {

// A chooser answer that is a local path, or "« {} » n’est pas un chemin local".
Resultat<std::string> chemin_local(const std::string& reponse);
// Opens the folder chooser and waits: nothing when it ended without answering.
std::optional<shell::ReponseChemins> attendre_choix_dossiers(shell::OptionsDialogue options);

shell::ReponseCommande commande_choisir_fichiers(const shell::Appel& a);
shell::ReponseCommande commande_choisir_dossiers(const shell::Appel& a);
shell::ReponseCommande commande_choisir_dossier(const shell::Appel& a);
shell::ReponseCommande commande_open_chosen_path(const shell::Appel& a);
shell::ReponseCommande commande_afficher_dans_le_dossier(const shell::Appel& a);

}  // namespace velto::services
