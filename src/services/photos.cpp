#include "services/photos.hpp"

#include "socle/commandes.hpp"

namespace velto::services {
namespace {

shell::ReponseCommande refus() { return std::unexpected(std::string(REFUS_PHOTOS)); }

shell::ReponseCommande sans_argument(const shell::Appel&) { return refus(); }

}  // namespace

void enregistrer_commandes_photos() {
  shell::enregistrer_commande("photos_reglages", [](const shell::Appel& a) -> shell::ReponseCommande {
    if (auto r = shell::arg_json(a, "reglages"); !r) return std::unexpected(r.error());
    return refus();
  });
  shell::enregistrer_commande("photos_menage_preparer", [](const shell::Appel& a) -> shell::ReponseCommande {
    if (auto r = shell::arg_u32_opt(a, "limite"); !r) return std::unexpected(r.error());
    return refus();
  });
  shell::enregistrer_commande("photos_invitation", [](const shell::Appel& a) -> shell::ReponseCommande {
    if (auto r = shell::arg_bool(a, "oui"); !r) return std::unexpected(r.error());
    return refus();
  });
  for (auto nom : {"photos_arreter", "photos_demander_permission", "photos_demarrer", "photos_etat",
                   "photos_menage_estimer", "photos_menage_etat", "photos_menage_supprimer",
                   "photos_ouvrir_reglages", "photos_sauvegarder_maintenant", "photos_tout_oublier"})
    shell::enregistrer_commande(nom, sans_argument);
}

}  // namespace velto::services
