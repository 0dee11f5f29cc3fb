// The cloud transfer commands in the dispatcher.
#include "cloud/commandes_cloud.hpp"

#include "cloud/envoi.hpp"
#include "cloud/modification.hpp"
#include "cloud/telechargement.hpp"
#include "socle/commandes.hpp"

namespace velto::cloud {

// Ties each cloud transfer command to the name the dispatcher knows it by. These strings are the
// contract with whoever sends the commands: changing one here without changing the sender leaves
// that command unanswered.
void enregistrer_commandes_cloud() {
  socle::enregistrer_commande("cloud_envoyer_morceau", commande_cloud_envoyer_morceau);
  socle::enregistrer_commande("cloud_ouvrir", commande_cloud_ouvrir);
  socle::enregistrer_commande("cloud_telecharger", commande_cloud_telecharger);
  socle::enregistrer_commande("cloud_telechargement_annuler", commande_cloud_telechargement_annuler);
  socle::enregistrer_commande("cloud_modifier_sur_le_poste", commande_cloud_modifier_sur_le_poste);
}

}  // namespace velto::cloud
