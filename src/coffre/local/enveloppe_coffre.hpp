// The recovery envelope "coffre-enveloppe.json": the vault key sealed under a
// key that Argon2id derives from the recovery secret, and the key check value.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "coffre/local/cle.hpp"
#include "commun/erreurs.hpp"

namespace velto::coffre {

inline constexpr std::string_view FORMAT_ENVELOPPE = "veltosuite-coffre-enveloppe";
inline constexpr std::uint32_t VERSION_ENVELOPPE = 1;
inline constexpr std::string_view KDF_ENVELOPPE = "argon2id";
inline constexpr std::string_view A_LIRE_ENVELOPPE =
    "Coffre de mots de passe d’VeltoSuite : sa clé, chiffrée par la feuille de secours de son "
    "propriétaire. Illisible sans elle, même pour Orvanel. Ne pas supprimer.";

// Argon2id costs written into every new envelope, and the bounds accepted on reading.
inline constexpr std::uint32_t M_ENVELOPPE = 19456;  // KiB
inline constexpr std::uint32_t T_ENVELOPPE = 2;
inline constexpr std::uint32_t P_ENVELOPPE = 1;
inline constexpr std::uint32_t M_MIN = 8192, M_MAX = 65536;
inline constexpr std::uint32_t T_MIN = 1, T_MAX = 4;
inline constexpr std::uint32_t P_MIN = 1, P_MAX = 2;
inline constexpr std::size_t TAILLE_SEL_MIN = 16;

inline constexpr std::size_t TAILLE_ETIQUETTE_AEAD = 16;

inline constexpr std::string_view TEXTE_ENVELOPPE_INCONNUE =
    "L’enveloppe du coffre sur le Cloud n’est pas dans un format connu.";
inline constexpr std::string_view TEXTE_ARGON2_IMPOSSIBLE = "Calcul de la clé de secours impossible.";
inline constexpr std::string_view TEXTE_SANS_ENVELOPPE =
    "Votre coffre n’a pas de feuille de secours sur le Cloud : ajoutez cet appareil depuis un appareil "
    "déjà relié.";
inline constexpr std::string_view TEXTE_ENVELOPPE_ILLISIBLE = "L’enveloppe du coffre sur le Cloud est illisible.";
inline constexpr std::string_view TEXTE_CODE_N_OUVRE_PAS =
    "Ce code n’ouvre pas votre coffre : c’est peut-être une ancienne feuille, remplacée depuis par « Refaire "
    "ma feuille de secours ».";
inline constexpr std::string_view TEXTE_INDICE_IDENTIFIANT =
    "Vérifiez aussi que l’identifiant écrit sur la feuille est exactement « {} », celui de cette connexion, "
    "majuscules comprises : sinon, reconnectez-vous en l’écrivant comme sur la feuille, puis recommencez.";

// The members of "coffre-enveloppe.json", in the file's order.
struct Enveloppe {
  std::string format{FORMAT_ENVELOPPE};
  std::uint32_t version = VERSION_ENVELOPPE;
  std::string kdf{KDF_ENVELOPPE};
  std::uint32_t m = M_ENVELOPPE;
  std::uint32_t t = T_ENVELOPPE;
  std::uint32_t p = P_ENVELOPPE;
  std::string sel;      // base64 of the salt
  std::string alea;     // base64 of the 12-byte nonce
  std::string chiffre;  // base64 of the sealed key and its tag (48 bytes)
  std::string verif;    // verif_cle of the vault key
  std::string aLire{A_LIRE_ENVELOPPE};
};

// 32 bytes (a new vault key) and 16 bytes (a recovery or pairing secret) from
// the system random source, or "Tirage aléatoire impossible.".
Resultat<std::string> alea_cle();
Resultat<std::string> alea_secret();

// AES-256-GCM of a 32-byte plain text under a fresh nonce.
struct Scelle {
  std::string alea;     // 12 bytes
  std::string chiffre;  // ciphertext and its 16-byte tag
};
Resultat<Scelle> sceller_aead(std::string_view cle, std::string_view aad, std::string_view clair);
// The 32 opened bytes, or none whatever the reason.
std::optional<std::string> ouvrir_aead(std::string_view cle, std::string_view aad, std::string_view alea,
                                       std::string_view chiffre);

// Base64 of the first 16 bytes of HMAC-SHA256(cle, ETIQUETTE_VERIF).
std::string verif_cle(std::string_view cle);

// Argon2id version 0x13, 32 bytes out; the bounds are checked before anything is computed.
Resultat<std::string> deriver_argon2id(std::string_view mot_de_passe, std::string_view sel, std::uint32_t m,
                                       std::uint32_t t, std::uint32_t p);

// The associated data: the constants, the identity, the costs and the `sel` text as stored.
std::string aad_enveloppe(std::string_view identite, std::uint32_t m, std::uint32_t t, std::uint32_t p,
                          std::string_view sel_texte);

Resultat<Enveloppe> creer_enveloppe(std::string_view cle_coffre, std::string_view secret, std::string_view identite);

// Compact JSON, members in the order of Enveloppe.
std::string ecrire_enveloppe(const Enveloppe& enveloppe);

// The vault key, or the error text; `nom_indice` only enters the failure message.
Resultat<std::string> ouvrir_enveloppe(const std::optional<Enveloppe>& enveloppe, std::string_view secret,
                                       std::string_view identite, const std::optional<std::string>& nom_indice);

}  // namespace velto::coffre
