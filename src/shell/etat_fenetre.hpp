// Window state kept from one run to the next: ".window-state.json" in the
// configuration folder, six aspects per window label.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>

#include "commun/erreurs.hpp"

namespace velto::shell {

struct EtatFenetre {
  int largeur = 0, hauteur = 0;  // inner size, logical pixels
  int x = 0, y = 0;              // outer position
  bool maximisee = false;
  bool visible = false;
  bool decorations = false;
  bool plein_ecran = false;
  bool operator==(const EtatFenetre&) const = default;
};

using EtatsFenetres = std::map<std::string, EtatFenetre>;

Resultat<std::filesystem::path> chemin_etat_fenetres();

// The states of the file; a missing or unreadable file, or one entry that is
// not a valid state, leaves that part out (nothing is an error for the caller).
EtatsFenetres lire_etats_fenetres(const std::filesystem::path& fichier);

// Writes the states (0600, atomically).
Resultat<void> ecrire_etats_fenetres(const std::filesystem::path& fichier, const EtatsFenetres& etats);

// Records one window's state, keeping the others'.
Resultat<void> enregistrer_etat_fenetre(const std::string& label, const EtatFenetre& etat);
std::optional<EtatFenetre> etat_enregistre(const std::string& label);

// Whether restoring shows the window: "main" is shown only by the interface
// when it is ready, so a restore never shows it.
bool afficher_a_la_restauration(const std::string& label, const EtatFenetre& etat);

}  // namespace velto::shell
