// The ManageSieve client of a mail box: one connection per command on port
// 4190 (STARTTLS, AUTHENTICATE PLAIN), replies read with their literals (in
// clear never past the reply, buffered once TLS is up), and the pure readers
// of reply lines.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "mail/imap/connexion_imap.hpp"
#include "mail/transport/transport_ligne.hpp"
#include "velto/reglages.hpp"

namespace velto::mail {

inline constexpr std::uint16_t port_sieve = 4190;
// Bytes of a reply line before its line feed, and of a literal.
inline constexpr std::size_t longueur_max_ligne_sieve = 65536;
inline constexpr std::size_t taille_max_litteral_sieve = 65536;

// Where the connection goes; the defaults are the product's (15 s to connect,
// 45 s for every read and write, kept after the handshake).
struct AccesSieve {
  std::string hote{reglages::hote_mail};
  std::uint16_t port = port_sieve;
  DelaisTcp delais{};
};

// One authenticated connection; dropping it closes the socket without LOGOUT.
struct SessionSieve {
  std::unique_ptr<TransportLigne> transport;
};

// The data lines (a line that announced a literal left out) and the literals
// of one reply, decoded as UTF-8 with U+FFFD for bad bytes.
struct ReponseSieve {
  std::vector<std::string> lignes;
  std::vector<std::string> litteraux;
};

// A reply that did not end in OK: the server's NO or BYE ("{étape} : {texte}"),
// or a finished mail error text.
struct EchecSieve {
  bool refus = false;
  std::string texte;
};

// What a reply line is, on an ASCII upper-case copy of it.
enum class GenreLigneSieve { succes, refus, donnees };
GenreLigneSieve classer_ligne_sieve(std::string_view ligne);
// The size a line ending in "{n}" or "{n+}" announces, or none.
std::optional<std::uint64_t> taille_litteral(std::string_view ligne);
// The text between the first and the last double quote, or the whole line.
std::string texte_de_refus(std::string_view ligne);
// The ManageSieve quoted string (backslashes, then double quotes escaped).
std::string citer_sieve(std::string_view texte);

// Opens, greets, switches to TLS, reads the capabilities and authenticates as
// the box. A password already refused in this process is not presented again.
std::expected<SessionSieve, std::string> session_sieve(std::string_view adresse, const AccesSieve& acces = {});
// Writes every byte (a write failure is a mail error text).
std::expected<void, std::string> envoyer_sieve(SessionSieve& s, std::string_view octets);
// Reads one reply up to its status line; `etape` names the exchange in a refusal.
std::expected<ReponseSieve, EchecSieve> lire_reponse_sieve(TransportLigne& t, std::string_view etape);
// Sends the line (CR LF added) and reads its reply; a refusal is protocole.
std::expected<ReponseSieve, std::string> commande_sieve(SessionSieve& s, std::string_view ligne,
                                                       std::string_view etape);
// The error text of a reply that did not end in OK, as commands answer it.
std::string erreur_reponse_sieve(const EchecSieve& e);
// LOGOUT (its failure ignored, its answer not awaited), then the socket closed.
void fermer_sieve(SessionSieve s);

}  // namespace velto::mail
