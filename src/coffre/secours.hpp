// The recovery sheet's commands: making and remaking it (a new secret, a new
// envelope on the cloud, the older key scheme moved over on the way),
// confirming it, and saving or opening its PDF.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "coffre/etat_coffre.hpp"
#include "commun/erreurs.hpp"

namespace velto::coffre {

inline constexpr std::string_view TEXTE_FEUILLE_DEJA_FAITE = "Votre feuille de secours est déjà faite.";
inline constexpr std::string_view TEXTE_FEUILLE_FAITE_AILLEURS =
    "Une feuille de secours vient d’être faite sur un autre appareil : rouvrez « Mon coffre ».";
inline constexpr std::string_view TEXTE_FEUILLE_ABSENTE = "La feuille n’est plus là : refaites-la depuis « Mon coffre ».";
inline constexpr std::string_view TEXTE_EMPLACEMENT_REFUSE = "Cet emplacement ne peut pas être choisi.";
inline constexpr std::string_view TEXTE_FEUILLE_NON_ENREGISTREE = "La feuille n’a pas pu être enregistrée : {}";
// The older scheme's cloud copy does not open with the key it is moved from.
inline constexpr std::string_view TEXTE_PARTAGE_NON_FUSIONNE =
    "Le coffre de votre Cloud ne s’ouvre pas avec la clé de cet appareil : il est gardé tel quel et la feuille "
    "n’est pas faite.";

inline constexpr std::string_view TITRE_ENREGISTRER_FEUILLE = "Enregistrer la feuille de secours";
inline constexpr std::string_view FILTRE_FEUILLE = "Document PDF";
// Tries at putting the old envelope back when the new one could not be created.
inline constexpr int ESSAIS_RETABLISSEMENT = 3;

// A new sheet; `refaire` also replaces a confirmed one.
Resultat<void> faire_feuille(std::string_view date, bool refaire);

Resultat<EtatCoffre> coffre_faire_feuille(std::string_view date);
Resultat<EtatCoffre> coffre_refaire_feuille(std::string_view date);
Resultat<EtatCoffre> coffre_feuille_confirmer();
// The path saved to; none when the dialog was cancelled.
Resultat<std::optional<std::string>> coffre_feuille_enregistrer();
// Both open the PDF with the desktop's application.
Resultat<void> coffre_feuille_ouvrir();

}  // namespace velto::coffre
