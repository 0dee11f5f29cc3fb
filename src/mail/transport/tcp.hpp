// Opening a TCP connection to a mail server: resolution, the connect time-out,
// the receive and send time-outs, close-on-exec.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace velto::mail {

struct DelaisTcp {
  std::chrono::milliseconds connexion{15'000};
  std::chrono::milliseconds echanges{45'000};
};

// Which resolved addresses a connection tries: IMAP keeps the first, the
// submission tries each in turn and keeps the first that accepts.
enum class Adresses { premiere, chacune };

// Why no TCP connection was made: the name has no address, the (last) attempt
// failed, or the time-outs could not be set; `systeme` is the system's text.
struct EchecTcp {
  enum class Genre { sans_adresse, connexion, reglage } genre;
  std::string systeme;
};

// Resolves `hote`, connects to its address(es), and sets the receive and send
// time-outs; the descriptor is close-on-exec.
std::expected<int, EchecTcp> ouvrir_tcp(std::string_view hote, std::uint16_t port, const DelaisTcp& delais,
                                        Adresses adresses);
// The same with the failure as a sentence.
std::expected<int, std::string> connecter_tcp_vers(std::string_view hote, std::uint16_t port,
                                                   const DelaisTcp& delais = {},
                                                   Adresses adresses = Adresses::premiere);

}  // namespace velto::mail
