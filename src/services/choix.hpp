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
std::optional<socle::ReponseChemins> attendre_choix_dossiers(socle::OptionsDialogue options);

socle::ReponseCommande commande_choisir_fichiers(const socle::Appel& a);
socle::ReponseCommande commande_choisir_dossiers(const socle::Appel& a);
socle::ReponseCommande commande_choisir_dossier(const socle::Appel& a);
socle::ReponseCommande commande_open_chosen_path(const socle::Appel& a);
socle::ReponseCommande commande_afficher_dans_le_dossier(const socle::Appel& a);

}  // namespace velto::services
