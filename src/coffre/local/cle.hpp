// The vault key this device holds in the keyring: the current and the
// previous entry, the counter line riding with the current key, and the two
// primitives of every sealed vault file (the AES key and the nonce).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "coffre/local/contenu.hpp"
#include "coffre/local/mod.hpp"
#include "commun/erreurs.hpp"
#include "comptes/credentials_trousseau.hpp"

namespace velto::coffre {

inline constexpr std::string_view PREFIXE_ENTREE_CLE = "coffre-cle:";
inline constexpr std::string_view PREFIXE_ENTREE_ANCIENNE_CLE = "coffre-cle-ancienne:";
inline constexpr std::string_view PREFIXE_CLE_V2 = "v2:";
inline constexpr std::size_t TAILLE_CLE = 32;
inline constexpr std::size_t TAILLE_NONCE = 12;
// The counter line: one LF, then one TAB (1) or SPACE (0) per bit, most
// significant first: echecs in the top 32 bits, prochain in the low 64.
inline constexpr std::size_t BITS_COMPTEURS = 96;
inline constexpr std::string_view TEXTE_CLE_COFFRE_INVALIDE = "Clé du coffre invalide.";

std::string nom_entree_cle(const StoredAccount& compte);
std::string nom_entree_ancienne_cle(const StoredAccount& compte);

struct CleAppareil {
  std::string cle;          // 32 bytes
  bool prefixe_v2 = false;  // false: the older form of the entry
};

// The current key; none when there is no entry or its key part does not decode.
Resultat<std::optional<CleAppareil>> lire_cle_appareil(const StoredAccount& compte,
                                                       comptes::Lecture lecture = comptes::Lecture::Directe);
// The previous key; none when there is no entry or it does not decode.
Resultat<std::optional<std::string>> lire_ancienne_cle(const StoredAccount& compte);
// Stores "v2:" and the key with the counters of the entry it replaces; a
// different key that decoded is kept first as the previous key (its failure
// stops everything).
Resultat<void> enregistrer_cle_appareil(const StoredAccount& compte, std::string_view cle);
Resultat<void> garder_ancienne_cle(const StoredAccount& compte, std::string_view cle);
// Reads the current entry and mirrors the counters into it when that changes
// its text; without an entry nothing is stored.
Resultat<void> noter_essais(const StoredAccount& compte, std::uint64_t prochain, std::uint32_t echecs);

// The current entry's text: its key part (up to the first Unicode white space
// or ";") and, when the rest is exactly a valid counter line, the counters.
struct SecretCle {
  std::string_view partie_cle;
  std::optional<Essais> compteurs;
};
SecretCle lire_secret_cle(std::string_view texte);
// The key part of `ancien`, then the counter line unless both counters are 0.
std::string texte_secret_cle(std::string_view ancien, std::uint64_t prochain, std::uint32_t echecs);
// Surrounding Unicode white space trimmed, strict standard base64, 32 bytes.
std::optional<std::string> decoder_cle(std::string_view texte);

// A key the cipher takes (32 bytes), or TEXTE_CLE_COFFRE_INVALIDE.
struct CleAes {
  std::string octets;
};
Resultat<CleAes> cle_aes(std::string_view cle);
// 12 bytes of the system's random source, or "Tirage aléatoire impossible.".
Resultat<std::string> alea_nonce();

// Fills the accounts' slots that ask whether this device holds a key of a vault.
void brancher_crochets_comptes();

}  // namespace velto::coffre
