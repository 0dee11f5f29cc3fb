// The clipboard guard: a copied password goes on the desktop clipboard and is
// taken off 30 s later, or at exit, while the clipboard still holds it. Only
// a 32-bit fingerprint of the password is ever kept.
#pragma once

#include <chrono>
#include <cstdint>
#include <string_view>

#include "commun/erreurs.hpp"

namespace velto::coffre {

inline constexpr std::chrono::seconds DELAI_EFFACEMENT{30};
// The longest wait for the GUI main context to run a clipboard closure.
inline constexpr std::chrono::seconds ATTENTE_FIL_GUI{5};

inline constexpr std::string_view TEXTE_PRESSE_PAPIERS_INDISPONIBLE = "Presse-papiers indisponible.";

// The first 4 bytes of SHA-256 of the text, most significant first.
std::uint32_t empreinte_copie(std::string_view texte);

// Puts the live entry's password on the clipboard; the seconds before it is cleared.
Resultat<std::uint32_t> coffre_copier(std::string_view id);

// On the GUI thread: empties the clipboard when its text has this fingerprint.
// Posted there and waited for at most ATTENTE_FIL_GUI; the outcome is not used.
void effacer_si_inchange(std::uint32_t empreinte);

// Clears the pending copy now, if there is one.
void vider_presse_papiers_en_attente();

// Kept by the application for its lifetime; its end clears a pending copy.
class GardienDeCopie {
 public:
  GardienDeCopie() = default;
  GardienDeCopie(const GardienDeCopie&) = delete;
  GardienDeCopie& operator=(const GardienDeCopie&) = delete;
  ~GardienDeCopie() { vider_presse_papiers_en_attente(); }
};

// Clearing threads not yet ended (tests wait for them).
int effacements_en_cours();

}  // namespace velto::coffre
