// Creating the vault on an account that has none, and setting or replacing
// this device's code on one that exists.
#pragma once

#include <string_view>

#include "coffre/etat_coffre.hpp"
#include "commun/erreurs.hpp"

namespace velto::coffre {

inline constexpr std::string_view TEXTE_COFFRE_CREE_AILLEURS =
    "Un coffre vient d’être créé pour ce compte sur un autre appareil : reliez celui-ci à ce coffre.";
inline constexpr std::string_view TEXTE_CODE_APRES_MOT_DE_PASSE =
    "Pour créer le code de cet appareil, entrez d’abord le mot de passe de votre compte VeltoSuite.";
inline constexpr std::string_view TEXTE_CODE_EXISTE = "Un code existe déjà. « Code oublié ? » permet d’en choisir un autre.";

Resultat<EtatCoffre> coffre_creer_code(std::string_view code, std::string_view date);

}  // namespace velto::coffre
