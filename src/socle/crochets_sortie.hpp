// Work that later subsystems hang on the end of the event loop. Each slot is
// empty until its owner fills it at start-up; the exit handler runs them in
// this order.
#pragma once

#include <functional>
#include <string_view>

#include "commun/json.hpp"

namespace velto::socle {

struct CrochetsSortie {
  // Writes the folder-sync state when it has unwritten changes (errors dropped).
  std::function<void()> ecrire_etat_synchro_si_modifie;
  // Clears a vault password still waiting on the clipboard.
  std::function<void()> vider_presse_papiers_en_attente;
};

CrochetsSortie& crochets_sortie();

// Runs the filled slots, in order.
void executer_crochets_sortie();

// Shows, unminimizes and focuses window "main". Any thread: the window layer
// installs the real operation at start-up; until then it does nothing.
void afficher_fenetre_principale();
void installer_afficher_fenetre_principale(std::function<void()> operation);

// Sends an event to the application's content in window "main". Any thread:
// the window layer installs the real operation; until then it does nothing.
void emettre_evenement(std::string_view nom, const Json& charge);
void installer_emettre_evenement(std::function<void(std::string_view, const Json&)> operation);

}  // namespace velto::socle
