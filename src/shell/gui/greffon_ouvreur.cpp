// The opener plugin: addresses and files opened by the desktop, items shown in the file manager, each answered later.
#include <memory>

#include "shell/gui/emplacements.hpp"
#include "shell/gui/outils_greffons.hpp"
#include "socle/ouvreur.hpp"

namespace velto::shell {

using namespace greffons;

// Each operation takes one text argument. If it cannot be read, the error is answered at once and
// nothing is opened; otherwise the responder moves on with the work and settles the call later.
vue::Greffon greffon_ouvreur() {
  return {"opener", [](vue::Application& app) -> Resultat<void> {
            app.enregistrer_operation_differee("opener|open_url", [](const vue::Appelant&, const Json& a, socle::Repondeur r) {
              auto adresse = texte(a, "adresse");
              if (!adresse) return r.repondre(std::unexpected(adresse.error()));
              // The address is copied into the closure because the work runs on the blocking pool,
              // possibly after this handler and its argument reference are gone.
              repondre_apres(std::move(r), [adresse = *adresse] { return socle::nul_ou_erreur(socle::ouvrir_adresse(adresse)); });
            });
            app.enregistrer_operation_differee(
                "opener|open_path", [](const vue::Appelant&, const Json& a, socle::Repondeur r) {
                  auto chemin = texte(a, "chemin");
                  if (!chemin) return r.repondre(std::unexpected(chemin.error()));
                  repondre_apres(std::move(r), [c = *chemin] { return socle::nul_ou_erreur(socle::ouvrir_chemin(c)); });
                });
            app.enregistrer_operation_differee(
                "opener|reveal_item_in_dir", [](const vue::Appelant&, const Json& a, socle::Repondeur r) {
                  auto chemin = texte(a, "chemin");
                  if (!chemin) return r.repondre(std::unexpected(chemin.error()));
                  // The shared pointer keeps the responder alive after the handler returns and
                  // lets the callback be copied.
                  auto rep = std::make_shared<socle::Repondeur>(std::move(r));
                  // No blocking-pool job here: reveler_chemin reports through its callback, which
                  // settles the call.
                  socle::reveler_chemin(*chemin, [rep](Resultat<void> issue) { rep->repondre(socle::nul_ou_erreur(issue)); });
                });
            return {};
          }};
}

}  // namespace velto::shell
