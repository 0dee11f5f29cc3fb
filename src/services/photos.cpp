/*
 * Answers thirteen photo commands with one shared refusal. Three of them parse their single
 * argument first, so a malformed call gets the parser's error and a well-formed one the refusal.
 * The other ten go through one handler that ignores the call.
 */
#include "services/photos.hpp"

#include "socle/commandes.hpp"

namespace velto::services {
namespace {

socle::ReponseCommande refus() { return std::unexpected(std::string(REFUS_PHOTOS)); }

socle::ReponseCommande sans_argument(const socle::Appel&) { return refus(); }

}  // namespace

void enregistrer_commandes_photos() {
  socle::enregistrer_commande("photos_reglages", [](const socle::Appel& a) -> socle::ReponseCommande {
    // The parsed value is dropped: it is read for its error alone, which takes precedence over the
    // refusal.
    if (auto r = socle::arg_json(a, "reglages"); !r) return std::unexpected(r.error());
    return refus();
  });
  socle::enregistrer_commande("photos_menage_preparer", [](const socle::Appel& a) -> socle::ReponseCommande {
    if (auto r = socle::arg_u32_opt(a, "limite"); !r) return std::unexpected(r.error());
    return refus();
  });
  socle::enregistrer_commande("photos_invitation", [](const socle::Appel& a) -> socle::ReponseCommande {
    if (auto r = socle::arg_bool(a, "oui"); !r) return std::unexpected(r.error());
    return refus();
  });
  for (auto nom : {"photos_arreter", "photos_demander_permission", "photos_demarrer", "photos_etat",
                   "photos_menage_estimer", "photos_menage_etat", "photos_menage_supprimer",
                   "photos_ouvrir_reglages", "photos_sauvegarder_maintenant", "photos_tout_oublier"})
    socle::enregistrer_commande(nom, sans_argument);
}

}  // namespace velto::services
