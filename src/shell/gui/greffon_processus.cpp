// The process plugin: exit with a code, restart after recording the windows' state.
#include "socle/crochets_sortie.hpp"
#include "shell/gui/emplacements.hpp"
#include "shell/gui/plugin_greffons.hpp"
#include "shell/processus.hpp"

namespace velto::shell {

vue::Greffon greffon_processus() {
  return {"process", [](vue::Application& app) -> Resultat<void> {
            // Both closures hold this pointer, so the application must outlive its registered
            // operations.
            auto* a = &app;
            app.enregistrer_operation("process|exit", [a](const vue::Appelant&, const Json& args) -> socle::ReponseCommande {
              // The code stays 0 when "code" is absent or is not a 32-bit integer; {"code":3}
              // quits with 3.
              int code = 0;
              if (const Json* c = membre(args, "code"))
                if (auto n = json_i32(*c)) code = *n;
              a->quitter(code);
              return Json(nullptr);
            });
            app.enregistrer_operation("process|restart", [a](const vue::Appelant&, const Json&) -> socle::ReponseCommande {
              // Window states and exit hooks come first, because a successful restart does not
              // come back here. After a failed one, the hooks have already run.
              enregistrer_etats_fenetres(*a);
              socle::executer_crochets_sortie();
              auto r = redemarrer_processus();
              return std::unexpected(r.error());
            });
            return {};
          }};
}

}  // namespace velto::shell
