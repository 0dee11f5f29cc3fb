// Building and running the desktop application; does not return.
#pragma once

#include <functional>

#include "vue/application.hpp"

namespace velto::shell {

int run_app();

// The handlers the assembly installs (exposed for the window tests).
void handle_close_requested(vue::Fenetre& fenetre, vue::EvenementFenetre& evenement);
// The same, with the tray flag read through `zone`.
void gerer_evenement_fenetre(vue::Fenetre& fenetre, vue::EvenementFenetre& evenement,
                             const std::function<bool()>& zone);
void handle_run_event(vue::Application& app, const vue::EvenementExecution& evenement);
// Single-instance callback: the arguments and folder of the new launch are ignored.
void rappel_instance_unique(vue::Application& app, std::vector<std::string> arguments, std::string dossier);
// Opens "velto-secrets.json" in the store registry; never fails.
Resultat<void> preparer_stockage(vue::Application& app);
// The shell commands over the layer's window operations.
void enregistrer_commandes_shell_gui(vue::Application& app);

// Gives the mail alerts their handle on the application's windows and events.
void installer_application_alertes_gui(vue::Application& app);

// Fills the window operations of the document-editor windows.
void installer_fenetres_editeur(vue::Application& app);

// Test builds only, when VELTO_PILOTE_ESSAIS names a folder: lets a test script
// evaluate JavaScript in the windows and read their state.
void demarrer_pilote_essais(vue::Application& app);
void tracer_appel_essai(const std::string& nom);

}  // namespace velto::shell
