// Places kept for later subsystems: each owner replaces its own.
#include "shell/gui/emplacements.hpp"

#include <fmt/format.h>

namespace velto::shell {

Resultat<void> setup_app(vue::Application&) { return {}; }

void handle_menu_event(vue::Application&, const std::string&) {}

vue::Greffon greffon_ouvreur() { return {"opener", nullptr}; }
vue::Greffon greffon_notifications() { return {"notification", nullptr}; }
vue::Greffon greffon_infos_systeme() { return {"os", nullptr}; }
vue::Greffon greffon_dialogues() { return {"dialog", nullptr}; }
vue::Greffon greffon_http() { return {"http", nullptr}; }
vue::Greffon greffon_processus() { return {"process", nullptr}; }
vue::Greffon greffon_mises_a_jour() { return {"updater", nullptr}; }
vue::Greffon greffon_etat_fenetres() { return {"window-state", nullptr}; }
vue::Greffon greffon_raccourcis_globaux() { return {"global-shortcut", nullptr}; }
vue::Greffon greffon_demarrage_session() { return {"autostart", nullptr}; }

// The store's grants for the interface in window "main" (the layer serves
// plugin operations to the application's own content only). The owner of the
// interface permissions replaces this rule with the whole table.
Resultat<void> permission_operation(const vue::Appelant& appelant, std::string_view operation, const Json&) {
  constexpr std::string_view permises[] = {"store|get_store", "store|get", "store|set", "store|delete",
                                           "store|save"};
  if (appelant.fenetre == "main")
    for (auto p : permises)
      if (operation == p) return {};
  return std::unexpected(fmt::format("{} not allowed", operation));
}

}  // namespace velto::shell
