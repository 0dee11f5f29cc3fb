// The system-information plugin: architecture, family, locale, type, platform, version and host name.
#include <unistd.h>

#include <string>
#include <utility>

#include "shell/gui/emplacements.hpp"
#include "shell/systeme.hpp"

namespace velto::shell {

vue::Greffon greffon_infos_systeme() {
  return {"os", [](vue::Application& app) -> Resultat<void> {
            using Lecteur = std::string (*)(const InfosSysteme&);
            // Each row pairs an operation name with a captureless lambda, which converts to the
            // plain function pointer Lecteur. Another text field of InfosSysteme needs only
            // another row.
            const std::pair<const char*, Lecteur> ops[] = {
                {"os|arch", [](const InfosSysteme& i) { return i.architecture; }},
                {"os|exe_extension", [](const InfosSysteme& i) { return i.extension_executables; }},
                {"os|family", [](const InfosSysteme& i) { return i.famille; }},
                {"os|locale", [](const InfosSysteme& i) { return i.langue; }},
                {"os|os_type", [](const InfosSysteme& i) { return i.type; }},
                {"os|platform", [](const InfosSysteme& i) { return i.plateforme; }},
                {"os|version", [](const InfosSysteme& i) { return i.version; }},
            };
            // The table is local to this initialiser, so each handler captures its own copy of the
            // function pointer, not a reference to the row.
            for (auto [nom, lire] : ops)
              app.enregistrer_operation(nom, [lire](const vue::Appelant&, const Json&) -> socle::ReponseCommande {
                // The information is asked for at each call, not at registration.
                return Json(lire(infos_systeme()));
              });
            app.enregistrer_operation("os|hostname", [](const vue::Appelant&, const Json&) -> socle::ReponseCommande {
              // The buffer starts zeroed and gethostname may fill 255 of its 256 bytes, so the
              // last one stays zero and ends the string.
              char n[256] = {};
              ::gethostname(n, sizeof n - 1);
              return Json(std::string(n));
            });
            return {};
          }};
}

}  // namespace velto::shell
