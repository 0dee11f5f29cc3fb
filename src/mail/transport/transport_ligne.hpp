// A line transport that starts on the plain socket and switches to TLS on the
// same descriptor (SMTP STARTTLS, ManageSieve STARTTLS).
//
// Before the switch nothing past the end of a line or literal is taken from the
// socket (a line is looked at with MSG_PEEK, then received up to its line feed),
// so that nothing the peer sent after its reply to STARTTLS is taken for plain
// text: those bytes stay in the socket and the handshake fails on them. After
// it, reads from TLS fill a buffer that lines and literals are taken from.
#pragma once

#include <cstddef>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "mail/imap/connexion_imap.hpp"
#include "mail/imap/imap.hpp"

namespace velto::mail {

class TransportLigne {
 public:
  // Runs the TLS handshake on the descriptor it takes over (etablir_tls for a
  // host name; a plain stream in tests).
  using Chiffreur = std::function<std::expected<std::unique_ptr<imap::Flux>, EchecLiaison>(int fd)>;

  // Over the connected socket `fd`, which it owns. After the handshake each
  // read from TLS asks for at most `bloc_tls` bytes (1: one byte per read call).
  TransportLigne(int fd, Chiffreur chiffreur, std::size_t bloc_tls = 16 * 1024);
  ~TransportLigne();
  TransportLigne(const TransportLigne&) = delete;
  TransportLigne& operator=(const TransportLigne&) = delete;

  // The next line without its CR LF (a bare LF ends it too). A line longer than
  // `longueur_max` is the failure Autre; the end of the stream is Fermee.
  imap::Resultat<std::string> lire_ligne(std::size_t longueur_max);
  imap::Resultat<void> ecrire(std::string_view octets);

  // The handshake on the same descriptor; afterwards reads and writes go
  // through TLS. On failure the transport is closed.
  std::expected<void, EchecLiaison> chiffrer();
  bool chiffre() const { return tls_ != nullptr; }
  bool ouvert() const { return fd_ >= 0 || tls_ != nullptr; }
  // One byte of the stream; the end is Fermee.
  imap::Resultat<char> octet();
  // The next `n` bytes of the stream (a literal's content), appended to
  // `octets`; the end before the last is Fermee, with what came appended.
  // Before the switch no byte past the n-th is read from the socket.
  imap::Resultat<void> lire_octets(std::size_t n, std::string& octets);

 private:
  // Bytes looked at in one go in clear, before the switch.
  static constexpr std::size_t bloc_clair = 4096;

  // Refills the empty TLS buffer with one read; the end is Fermee.
  imap::Resultat<void> remplir();
  // The rest of a line in clear, appended to `ligne` without its line feed.
  imap::Resultat<void> ligne_en_clair(std::size_t longueur_max, std::string& ligne);

  int fd_;
  Chiffreur chiffreur_;
  std::size_t bloc_tls_;
  std::unique_ptr<imap::Flux> tls_;
  std::string tampon_;  // bytes read through TLS, not yet consumed
  std::size_t debut_ = 0;
};

}  // namespace velto::mail
