/*
 * Ties each command name to the function that answers it, for the choosers, file reading, HTTP and
 * the default application. The names are what callers send, so changing one here without changing
 * them breaks the call. It has to run before the first of these commands is requested.
 */
#include "services/commandes_services.hpp"

#include "services/application_par_defaut.hpp"
#include "services/choix.hpp"
#include "services/requetes_http.hpp"
#include "services/lecture_fichiers.hpp"
#include "services/photos.hpp"
#include "socle/commandes.hpp"

namespace velto::services {

void enregistrer_commandes_services() {
  socle::enregistrer_commande("choisir_fichiers", commande_choisir_fichiers);
  socle::enregistrer_commande("choisir_dossiers", commande_choisir_dossiers);
  socle::enregistrer_commande("choisir_dossier", commande_choisir_dossier);
  socle::enregistrer_commande("open_chosen_path", commande_open_chosen_path);
  socle::enregistrer_commande("afficher_dans_le_dossier", commande_afficher_dans_le_dossier);
  socle::enregistrer_commande("decrire_pour_envoi", commande_decrire_pour_envoi);
  socle::enregistrer_commande("read_file_chunk", commande_read_file_chunk);
  socle::enregistrer_commande("file_info_for_upload", commande_file_info_for_upload);
  socle::enregistrer_commande("partage_en_attente", commande_partage_en_attente);
  socle::enregistrer_commande("http_requete", commande_http_requete);
  socle::enregistrer_commande("logiciel_pour", commande_logiciel_pour);
  // The photo commands are registered by their own function, so a name missing above may be there.
  enregistrer_commandes_photos();
}

}  // namespace velto::services
