// Sealing of passwords for the old-mail import service: ephemeral X25519 with
// the service's public key, HKDF-SHA256, AES-256-GCM bound to the request.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "anciens_mails/mod.hpp"
#include "commun/erreurs.hpp"
#include "commun/json.hpp"

namespace velto::anciens_mails {

inline constexpr std::size_t OCTETS_CLE_X25519 = 32;
inline constexpr std::size_t OCTETS_NONCE = 12;
inline constexpr std::size_t OCTETS_ETIQUETTE_GCM = 16;
inline constexpr std::size_t LONGUEUR_ETIQUETTE_DOMAINE = 27;
inline constexpr std::size_t LONGUEUR_ETIQUETTE_CLE = 39;
inline constexpr int VERSION_SCELLEMENT = 2;

using CleService = std::array<std::uint8_t, OCTETS_CLE_X25519>;

enum class PhaseService { Preparer, Lancer };
enum class RoleMotDePasse { Source, Destination };

// What a sealed password is bound to.
struct ParametresScellement {
  PhaseService phase = PhaseService::Preparer;
  std::string utilisateur;          // the account's user name, as stored
  std::string adresse_source;       // as admitted
  std::string adresse_destination;  // in Unicode lower case
  std::uint64_t t = 0;              // Unix seconds of the request
  RoleMotDePasse role = RoleMotDePasse::Source;
};

// The sealed password; en_json() writes its members in ascending byte order
// of their keys: chiffre, cle, nonce, t, v.
struct MotDePasseChiffre {
  std::string chiffre;  // base64 of the ciphertext and its 16-byte tag
  std::string cle;      // base64 of the ephemeral public key
  std::string nonce;    // base64 of the 12-byte nonce
  std::uint64_t t = 0;
  int v = VERSION_SCELLEMENT;
  Json en_json() const;
};

// The 32 bytes of a standard base64 key text (canonical padding, no trailing
// bits), or erreur_generique().
Resultat<CleService> cle_publique_depuis_texte(std::string_view texte);
// The build's service public key.
Resultat<CleService> cle_publique_service();

// The seven length-prefixed parts (4-byte big-endian lengths) of the
// associated data; none when a part is too long to be written.
std::optional<std::string> donnees_associees(std::string_view etiquette_domaine, const ParametresScellement& p);

// Seals the password's UTF-8 bytes for the service, with the build's labels;
// every failure is erreur_generique().
Resultat<MotDePasseChiffre> sceller_mot_de_passe(const MotDePasse& mot_de_passe, const ParametresScellement& p,
                                                 const CleService& cle_service);

}  // namespace velto::anciens_mails
