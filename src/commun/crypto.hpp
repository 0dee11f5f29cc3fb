// Sealing (AES-256-GCM), random bytes and hashes, all on OpenSSL.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "commun/erreurs.hpp"

namespace velto {

inline constexpr std::string_view TEXTE_TIRAGE_IMPOSSIBLE = "Tirage aléatoire impossible.";
inline constexpr std::string_view TEXTE_CLE_INVALIDE = "Clé invalide.";
inline constexpr std::string_view TEXTE_CHIFFREMENT_IMPOSSIBLE = "Chiffrement impossible.";

// Bytes from the system's random source, or TEXTE_TIRAGE_IMPOSSIBLE when it fails.
Resultat<std::string> octets_aleatoires(std::size_t n);
Resultat<std::uint64_t> u64_aleatoire();

// Tests: while one lives, the draws after the first `reussis` fail.
class TiragesEnEchecPourEssais {
 public:
  explicit TiragesEnEchecPourEssais(unsigned reussis);
  ~TiragesEnEchecPourEssais();
  TiragesEnEchecPourEssais(const TiragesEnEchecPourEssais&) = delete;
  TiragesEnEchecPourEssais& operator=(const TiragesEnEchecPourEssais&) = delete;
};

// Why a sealing failed; each kind has its text above.
enum class EchecScellement {
  Tirage,      // no nonce: TEXTE_TIRAGE_IMPOSSIBLE
  Cle,         // the cipher refuses the key: TEXTE_CLE_INVALIDE
  Chiffrement  // TEXTE_CHIFFREMENT_IMPOSSIBLE
};
std::string_view texte_echec(EchecScellement echec);

// AES-256-GCM under a fresh random 12-byte nonce: nonce ‖ ciphertext ‖ 16-byte tag.
// `cle` must be 32 bytes. Errors: the text of the failure's kind.
std::expected<std::string, std::string> sceller(std::string_view cle, std::string_view clair,
                                                std::string_view donnees_associees);
// The same under a given 12-byte nonce (fixed vectors; every sealing of data
// draws a fresh one through `sceller`).
std::expected<std::string, std::string> sceller_avec_nonce(std::string_view cle, std::string_view nonce,
                                                           std::string_view clair,
                                                           std::string_view donnees_associees);
// Both with the failure's kind, for callers that answer a refused key in their
// own words.
std::expected<std::string, EchecScellement> sceller_par_genre(std::string_view cle, std::string_view clair,
                                                              std::string_view donnees_associees);
std::expected<std::string, EchecScellement> sceller_avec_nonce_par_genre(std::string_view cle,
                                                                         std::string_view nonce,
                                                                         std::string_view clair,
                                                                         std::string_view donnees_associees);
// Opens what `sceller` made; a wrong key, wrong associated data or any altered
// byte is refused.
std::expected<std::string, std::string> ouvrir_scelle(std::string_view cle, std::string_view scelle,
                                                      std::string_view donnees_associees);

// `ouvrir_scelle` for many records under one key, the cipher and its key set
// up once for them all rather than for each; used by one thread at a time,
// and dropped (the key's schedule with it) once those records are read.
class OuvreurScelle {
 public:
  explicit OuvreurScelle(std::string_view cle);
  ~OuvreurScelle();
  OuvreurScelle(const OuvreurScelle&) = delete;
  OuvreurScelle& operator=(const OuvreurScelle&) = delete;

  std::expected<std::string, std::string> ouvrir(std::string_view scelle, std::string_view donnees_associees);

 private:
  struct Contexte;
  Contexte* contexte_;
};

// The 32-byte HMAC-SHA256 tag of `message` under `cle`.
std::string hmac_sha256(std::string_view cle, std::string_view message);
std::array<std::uint8_t, 32> sha256(std::string_view octets);

// HMAC-SHA256 under `cle` of the parts, each fed as its byte length (8 bytes,
// big-endian) then its bytes, so that no two lists of parts feed the same
// bytes. None only when OpenSSL fails.
std::optional<std::array<std::uint8_t, 32>> hmac_parties(std::string_view cle,
                                                         std::span<const std::string_view> parties);
std::string sha256_octets(std::string_view octets);  // the 32 bytes as a string
std::string hex_minuscule(std::string_view octets);

// HKDF-SHA256 (extract and expand) of `cle` with one salt and one info piece,
// filling `sortie`; false only when OpenSSL fails.
bool hkdf_sha256(std::string_view sel, std::string_view cle, std::string_view info, std::span<unsigned char> sortie);

}  // namespace velto
