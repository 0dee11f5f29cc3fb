// The byte stream under a mail connection (TLS in production, any stream in
// tests) and the failure every exchange over it gives: IMAP, SMTP and
// ManageSieve read and write through it.
#pragma once

#include <cstddef>
#include <expected>
#include <memory>
#include <string>
#include <string_view>

namespace velto::mail::transport {

enum class GenreEchec {
  EntreeSortie,  // the stream failed (time-out, reset…); texte = the system's text
  Bad,           // IMAP tagged BAD; texte = the server's text
  No,            // IMAP tagged NO; texte = the server's text
  Fermee,        // the server closed the connection (or said BYE)
  Autre,         // unreadable response, refused value, unexpected answer, line too long
};

struct Echec {
  GenreEchec genre;
  std::string texte;
  bool delai = false;           // EntreeSortie: a receive or send time-out expired
  bool valeur_refusee = false;  // Autre: the command held a value the writers refuse, and was not sent
};

template <typename T>
using Resultat = std::expected<T, Echec>;

// The byte stream under a session.
class Flux {
 public:
  virtual ~Flux() = default;
  // Reads up to n bytes (blocking); 0 means the peer closed the stream.
  virtual Resultat<std::size_t> lire(char* tampon, std::size_t n) = 0;
  virtual Resultat<void> ecrire(std::string_view octets) = 0;
  // Reads what already arrived without blocking: 0 when nothing is there now;
  // a closed stream is the failure Fermee.
  virtual Resultat<std::size_t> lire_sans_attendre(char* tampon, std::size_t n) = 0;
};

// A stream over a plain socket descriptor (tests, and the base of TLS).
std::unique_ptr<Flux> flux_descripteur(int fd);  // takes ownership of fd

}  // namespace velto::mail::transport
