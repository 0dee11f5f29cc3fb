// The global-shortcut plugin: the facility exists; the interface holds no permission for it and the program registers no shortcut.
#include "shell/gui/emplacements.hpp"

namespace velto::shell {

vue::Greffon greffon_raccourcis_globaux() {
  return {"global-shortcut", [](vue::Application&) -> Resultat<void> { return {}; }};
}

}  // namespace velto::shell
