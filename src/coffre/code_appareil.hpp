// The four-digit device code: its rules, its PBKDF2 verifier, the unlocking
// with its waits and lock-out, the preconditions of the vault commands, and
// the commands that unlock and lock the vault.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "coffre/local/contenu.hpp"
#include "coffre/etat_coffre.hpp"
#include "coffre/local/mod.hpp"
#include "commun/erreurs.hpp"

namespace velto::coffre {

inline constexpr std::size_t CHIFFRES_CODE = 4;
inline constexpr std::size_t TAILLE_SEL_CODE = 16;
inline constexpr std::size_t TAILLE_EMPREINTE_CODE = 32;
inline constexpr std::uint32_t TOURS_CODE = 600000;
// The wait after the n-th wrong code in a row (n from 1 to 10), in seconds.
inline constexpr std::array<std::uint32_t, 10> ATTENTES_CODE = {0, 0, 30, 60, 120, 300, 600, 1800, 3600, 3600};

inline constexpr std::string_view TEXTE_CODE_QUATRE_CHIFFRES = "Le code se compose de 4 chiffres.";
inline constexpr std::string_view TEXTE_CODE_TROP_FACILE =
    "Ce code serait trop facile à deviner. Évitez un chiffre répété ou une suite comme 1234 : choisissez quatre "
    "chiffres que vous seul connaissez.";
inline constexpr std::string_view TEXTE_CREEZ_CODE = "Créez d’abord votre code : ouvrez « Mon coffre » dans VeltoSuite.";
inline constexpr std::string_view TEXTE_RELIEZ_APPAREIL =
    "Ce coffre existe déjà sur un autre appareil : reliez d’abord celui-ci.";
inline constexpr std::string_view TEXTE_COFFRE_VERROUILLE = "Le coffre est verrouillé : entrez votre code.";
inline constexpr std::string_view TEXTE_TROP_D_ESSAIS = "Trop d’essais : réessayez {}.";
inline constexpr std::string_view TEXTE_CODE_INCORRECT_ENCORE =
    "Code incorrect. Encore {} essais avant que le mot de passe du compte soit demandé.";
inline constexpr std::string_view TEXTE_CODE_INCORRECT_ATTENTE = "Code incorrect. Prochain essai {}.";
inline constexpr std::string_view TEXTE_TROP_DE_CODES =
    "Trop de codes faux : entrez le mot de passe de votre compte VeltoSuite pour rouvrir le coffre.";
inline constexpr std::string_view TEXTE_CLOUD_MUET_REESSAYER = "Le Cloud ne répond pas : réessayez dans un instant.";
inline constexpr std::string_view TEXTE_MAUVAIS_MOT_DE_PASSE = "Ce n’est pas le mot de passe de votre compte VeltoSuite.";
inline constexpr std::string_view TEXTE_CLOUD_REPOND_REESSAYER = "Le Cloud répond {} : réessayez dans un instant.";

// The four digit values of exactly four ASCII digits, else none.
std::optional<std::array<std::uint8_t, CHIFFRES_CODE>> lire_code_appareil(std::string_view texte);
// Four digits that are not one digit repeated nor a run up or down.
Resultat<void> verifier_code(std::string_view texte);
// A fresh salt and the verifier of an accepted code.
Resultat<Code> creer_code(std::string_view texte);
// The 32 bytes of PBKDF2-HMAC-SHA256; none when OpenSSL fails.
std::optional<std::string> deriver_code(std::string_view code, std::string_view sel, std::uint32_t tours);

// The check under the vault lock, counting a wrong code (keyring copy first).
Resultat<Contenu> deverrouiller_par_code(const CoffreOuvert& coffre, std::string_view code,
                                         std::string_view trop_de_codes);
// "dans 1 heure", "dans {} minute(s)", "dans {} seconde(s)".
std::string texte_attente(std::uint64_t secondes);

Resultat<CoffreOuvert> exiger_code();
Resultat<CoffreOuvert> exiger_deverrouille();

Resultat<EtatCoffre> coffre_deverrouiller(std::string_view code);
Resultat<EtatCoffre> coffre_par_compte(std::string mot_de_passe);
void coffre_verrouiller();

}  // namespace velto::coffre
