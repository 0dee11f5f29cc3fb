// Joining a vault from this device: the reading of the text given (pairing
// code or QR text, recovery code or sheet QR text), the sheet's account check,
// and the command that makes this device a member of the vault.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "coffre/etat_coffre.hpp"
#include "coffre/local/mod.hpp"
#include "commun/erreurs.hpp"

namespace velto::coffre {

inline constexpr std::string_view TEXTE_PAS_UNE_FEUILLE = "Ce QR code n’est pas celui d’une feuille de secours.";
inline constexpr std::string_view TEXTE_PAS_VELTOSUITE = "Ce QR code n’est pas celui d’VeltoSuite.";
inline constexpr std::string_view TEXTE_FEUILLE_MAJUSCULES =
    "Cette feuille a été faite pour l’identifiant « {} », et VeltoSuite est connecté avec « {} » : votre coffre "
    "distingue les majuscules. Reconnectez-vous en écrivant l’identifiant exactement comme sur la feuille, puis "
    "recommencez.";
inline constexpr std::string_view TEXTE_FEUILLE_AUTRE_COMPTE =
    "Cette feuille est celle du compte {} : connectez-vous à ce compte pour l’utiliser.";

// What the text given to coffre_rejoindre is: the 16-byte secret, and for a
// sheet the name written on it when the text was scanned.
struct TexteRejoindre {
  enum class Genre { ParAppairage, ParFeuille, Ambigu } genre = Genre::ParAppairage;
  std::string secret;
  std::optional<std::string> nom_feuille;
  bool operator==(const TexteRejoindre&) const = default;
};
Resultat<TexteRejoindre> lire_texte_rejoindre(std::string_view texte);

// Nothing when the sheet carries no name or the connected one, else the text saying why not.
Resultat<void> verifier_feuille_compte(const std::optional<std::string>& nom_feuille, std::string_view nom_connecte);

Resultat<EtatCoffre> coffre_rejoindre(std::string_view texte);

}  // namespace velto::coffre
