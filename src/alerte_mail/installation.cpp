// The alerts' setup step and the slots they fill.
#include "alerte_mail/installation.hpp"

#include "alerte_mail/contexte.hpp"
#include "alerte_mail/reglages.hpp"
#include "alerte_mail/veille.hpp"
#include "mail/crochets_copie.hpp"
#include "commun/chemins.hpp"
#include "comptes/oubli.hpp"
#include "socle/preparation.hpp"

namespace velto::alerte_mail {

bool preparer_alertes(const std::filesystem::path& dossier) {
  const auto chemin = dossier / NOM_REGLAGES_ALERTE;
  return definir_veille_alertes(
      std::make_unique<VeilleAlertes>(application_alertes(), chemin, lire_fichier_reglages_alerte(chemin)));
}

void installer_alertes_mail() {
  enregistrer_commandes_alertes();
  // The cache's part first, then the box is watched.
  auto& crochets = mail::crochets_cache_mail();
  crochets.dossiers_lus = [cache = crochets.dossiers_lus](std::string_view boite,
                                                         const std::vector<mail::MailFolderDto>& dossiers,
                                                         std::uint64_t generation) {
    if (cache) cache(boite, dossiers, generation);
    surveiller_boite(boite);
  };
  auto& comptes = comptes::crochets_comptes();
  comptes.reinitialiser_alertes = [] { reinitialiser_alertes(); };
  comptes.retirer_boite_des_alertes = [](const std::string& adresse) { retirer_boite_des_alertes(adresse); };
  socle::inscrire_preparation(socle::PlacePreparation::AlertesMail, []() -> Resultat<void> {
    // Without a data folder there are no alerts; the watcher starts only with
    // the context this call set.
    auto dossier = dossier_donnees();
    if (!dossier || !preparer_alertes(*dossier)) return {};
    return socle::demarrer_fil("", veille_alertes_mail);
  });
}

}  // namespace velto::alerte_mail
