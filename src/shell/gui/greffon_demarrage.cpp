// The start-at-login plugin: enable, disable, and whether it is enabled.
#include "shell/demarrage_session.hpp"
#include "shell/gui/emplacements.hpp"
#include "shell/gui/outils_greffons.hpp"

namespace velto::shell {

using namespace greffons;

// The plugin holds no state: each operation asks the session functions directly and answers at
// once, without reading its arguments.
vue::Greffon greffon_demarrage_session() {
  return {"autostart", [](vue::Application& app) -> Resultat<void> {
            // Takes no arguments from the page; success or failure goes through nul_ou_erreur, as
            // for disabling.
            app.enregistrer_operation("autostart|enable", [](const vue::Appelant&, const Json&) -> socle::ReponseCommande {
              return socle::nul_ou_erreur(activer_demarrage_session());
            });
            app.enregistrer_operation("autostart|disable", [](const vue::Appelant&, const Json&) -> socle::ReponseCommande {
              return socle::nul_ou_erreur(desactiver_demarrage_session());
            });
            app.enregistrer_operation("autostart|is_enabled", [](const vue::Appelant&, const Json&) -> socle::ReponseCommande {
              // A failed lookup is answered as an error and not as false, so the page can tell
              // "disabled" from "could not be determined".
              auto r = demarrage_session_actif();
              if (!r) return std::unexpected(r.error());
              return Json(*r);
            });
            return {};
          }};
}

}  // namespace velto::shell
