// The plugins of the assembly that live in the shell, and what the setup step
// and the tests need of them.
#pragma once

#include <string>
#include <string_view>

#include "vue/application.hpp"

namespace velto::shell {

// Window state: applies the recorded state of a window (never showing "main"),
// and records the current state of the windows.
void restaurer_etat_fenetre(vue::Fenetre& fenetre);
void enregistrer_etats_fenetres(vue::Application& app);

// Installs the native dialogs other subsystems wait for (shell/dialogues.hpp).
void installer_dialogues_natifs(vue::Application& app);

}  // namespace velto::shell
