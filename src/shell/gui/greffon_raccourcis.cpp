// The global-shortcut plugin: it exists, the interface may not use it and the program registers no shortcut.
#include "shell/gui/emplacements.hpp"

namespace velto::shell {

vue::Greffon greffon_raccourcis_globaux() {
  return {"global-shortcut", [](vue::Application&) -> Resultat<void> { return {}; }};
}

}  // namespace velto::shell
