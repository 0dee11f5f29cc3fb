// The 28-symbol recovery and pairing codes: a 16-byte secret with a 10-bit
// check value, written in 7 groups of 4 and read back from what was typed.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "commun/erreurs.hpp"

namespace velto::coffre {

inline constexpr std::string_view ALPHABET_CODE = "0123456789ABCDEFGHJKMNPQRSTVWXYZ";
inline constexpr std::size_t TAILLE_SECRET_CODE = 16;
inline constexpr std::size_t SIGNES_CODE = 28;
inline constexpr std::size_t SIGNES_PAR_GROUPE = 4;

inline constexpr std::string_view TEXTE_CODE_NOMBRE =
    "Le code compte {} signes (7 groupes de 4) : vérifiez qu’il n’en manque pas.";
inline constexpr std::string_view TEXTE_CODE_SIGNE = "« {} » ne fait pas partie du code : vérifiez ce signe.";
inline constexpr std::string_view TEXTE_CODE_FAUTE = "Ce code contient une faute de frappe : relisez-le signe par signe.";

// First 10 bits of SHA-256 over the check label and the 16 secret bytes; the
// pairing label when `appairage`, the recovery-sheet label otherwise.
std::uint16_t valeur_de_controle(std::string_view secret, bool appairage);

// The 34-character code of a 16-byte secret.
std::string formater_code_secours(std::string_view secret, bool appairage);

// The characters skipped in a typed code: tab, LF, CR, space, "-", "." and U+00A0.
bool signe_ignore(char32_t c);

// The 16 secret bytes of a typed or scanned code, or one of the three reading texts.
Resultat<std::string> lire_code_secours(std::string_view texte, bool appairage);

}  // namespace velto::coffre
