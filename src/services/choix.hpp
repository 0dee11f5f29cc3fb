// The interface's native choosers of files and folders, and the opening and
// showing of registered files.
#pragma once

#include "shell/commandes.hpp"

namespace velto::services {

shell::ReponseCommande commande_choisir_fichiers(const shell::Appel& a);
shell::ReponseCommande commande_choisir_dossiers(const shell::Appel& a);
shell::ReponseCommande commande_choisir_dossier(const shell::Appel& a);
shell::ReponseCommande commande_open_chosen_path(const shell::Appel& a);
shell::ReponseCommande commande_afficher_dans_le_dossier(const shell::Appel& a);

}  // namespace velto::services
