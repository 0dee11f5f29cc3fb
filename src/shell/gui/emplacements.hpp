// Places in the assembly that later subsystems fill: the setup step, the menu
// handler and the plugins registered after the store. Each keeps its place in
// the registration order of run_app.
#pragma once

#include <string>

#include "vue/application.hpp"

namespace velto::shell {

// The setup step, run once the windows exist and before the loop turns; its
// error stops the start.
Resultat<void> setup_app(vue::Application& app);

// The application-wide handler of menu events (tray menu).
void handle_menu_event(vue::Application& app, const std::string& id);

// Plugins registered after single instance, in order around the store.
vue::Greffon greffon_ouvreur();
vue::Greffon greffon_notifications();
vue::Greffon greffon_infos_systeme();
vue::Greffon greffon_dialogues();
vue::Greffon greffon_http();
vue::Greffon greffon_processus();
vue::Greffon greffon_mises_a_jour();
vue::Greffon greffon_etat_fenetres();
vue::Greffon greffon_raccourcis_globaux();
vue::Greffon greffon_demarrage_session();

// The rule for plugin operations called from the interface.
Resultat<void> permission_operation(const vue::Appelant& appelant, std::string_view operation, const Json& arguments);

}  // namespace velto::shell
