// The TLS link of the encrypted mail connections (IMAP, SMTP and ManageSieve
// after STARTTLS, the old-mail probe): one client configuration for the
// process, the handshake over a connected socket, and its failure.
#pragma once

#include <openssl/ssl.h>

#include <expected>
#include <memory>
#include <string>
#include <string_view>

#include "mail/transport/flux.hpp"

namespace velto::mail {

// The shared TLS client configuration (TLS 1.2 and 1.3, compiled-in roots,
// peer verification), or the sentence of its failure; built once, and a
// failure stays.
std::expected<SSL_CTX*, std::string> configuration_tls();

// Failure of the TLS set-up or handshake.
struct EchecLiaison {
  std::string texte;
  bool certificat = false;  // the peer's certificate was rejected
  // Which step failed: the shared configuration, the TLS client, the server
  // name, or the handshake itself.
  enum class Etape { configuration, client, nom, negociation } etape = Etape::negociation;
  // The handshake failed in the TLS layer itself, not on the socket below it.
  bool tls = false;
};
bool est_erreur_certificat(const EchecLiaison& e);
bool est_erreur_tls(const EchecLiaison& e);

// Runs the TLS handshake on `fd` (which it takes over) for `hote`; gives the
// stream. On failure `fd` is closed.
std::expected<std::unique_ptr<transport::Flux>, EchecLiaison> etablir_tls(int fd, std::string_view hote);

}  // namespace velto::mail
