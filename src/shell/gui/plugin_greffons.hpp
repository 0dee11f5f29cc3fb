// The plugins of the assembly that live in the shell, and what the setup step
// and the tests need of them.
#pragma once

#include <gtk/gtk.h>

#include <functional>
#include <string>
#include <string_view>

#include "socle/dialogues.hpp"
#include "vue/application.hpp"

namespace velto::shell {

// Window state: applies the recorded state of a window (never showing "main"),
// and records the current state of the windows.
void restaurer_etat_fenetre(vue::Fenetre& fenetre);
void enregistrer_etats_fenetres(vue::Application& app);

// Installs the native dialogs other subsystems wait for (socle/dialogues.hpp).
void installer_dialogues_natifs(vue::Application& app);
// Installs the GTK side of the clipboard (socle/presse_papiers.hpp); on the GUI thread.
void installer_presse_papiers(vue::Application& app);

// The names of the program's own dialog buttons, with their mnemonics: GTK's
// stock names follow the session's language, these are French in every one.
inline constexpr const char* BOUTON_OK = "_OK";
inline constexpr const char* BOUTON_ANNULER = "_Annuler";
// The accepting button of a chooser: "_Enregistrer" (save), "_Choisir"
// (folders), "_Ouvrir" (files).
const char* bouton_accepter(GtkFileChooserAction action);

// The file filter of the choosers: one case-folded pattern per extension, so
// "IMG_0042.JPG" passes for "jpg". A floating reference, as GTK makes them.
GtkFileFilter* filtre_fichiers(const socle::FiltreFichiers& filtre);

// Shows a file chooser modal to "main", from the GUI thread; `fin` receives
// the chosen local paths, nullopt when cancelled, or an error when no answer
// could be had. Nothing waits for it.
void choisir_fichiers(vue::Application& app, GtkFileChooserAction action, socle::OptionsDialogue options,
                      std::function<void(socle::ReponseChemins)> fin);
// The save chooser: one path, nullopt when cancelled.
void choisir_fichier_a_enregistrer(vue::Application& app, socle::OptionsDialogue options,
                                   std::function<void(socle::ReponseChemin)> fin);

}  // namespace velto::shell
