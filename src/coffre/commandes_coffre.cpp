// Wiring of the vault's status, unlocking and synchronisation commands.
#include "coffre/commandes_coffre.hpp"

#include "coffre/code_appareil.hpp"
#include "coffre/etat_coffre.hpp"
#include "coffre/synchro.hpp"
#include "shell/commandes.hpp"
#include "shell/preparation.hpp"

namespace velto::coffre {

namespace {

using shell::Appel;
using shell::ReponseCommande;

ReponseCommande repondre_etat(const Resultat<EtatCoffre>& e) {
  if (!e) return std::unexpected(e.error());
  return ecrire_etat_coffre(*e);
}

}  // namespace

void enregistrer_commandes_coffre() {
  shell::enregistrer_commande("coffre_etat", [](const Appel&) -> ReponseCommande {
    return ecrire_etat_coffre(coffre_etat());
  });
  shell::enregistrer_commande("coffre_deverrouiller", [](const Appel& a) -> ReponseCommande {
    auto code = shell::arg_texte(a, "code");
    if (!code) return std::unexpected(code.error());
    return repondre_etat(coffre_deverrouiller(*code));
  });
  shell::enregistrer_commande("coffre_par_compte", [](const Appel& a) -> ReponseCommande {
    auto mot_de_passe = shell::arg_texte(a, "motDePasse");
    if (!mot_de_passe) return std::unexpected(mot_de_passe.error());
    return repondre_etat(coffre_par_compte(std::move(*mot_de_passe)));
  });
  shell::enregistrer_commande("coffre_verrouiller", [](const Appel&) -> ReponseCommande {
    coffre_verrouiller();
    return Json(nullptr);
  });
  shell::enregistrer_commande("coffre_synchroniser", [](const Appel&) -> ReponseCommande {
    auto e = coffre_synchroniser();
    if (!e) return std::unexpected(e.error());
    return ecrire_synchro_coffre(*e);
  });
  shell::inscrire_preparation(shell::PlacePreparation::SynchroCoffre,
                              [] { return shell::demarrer_fil("", synchro_coffre_periodique); });
}

}  // namespace velto::coffre
