// The stream over a plain socket descriptor.
#include "mail/transport/flux.hpp"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "commun/textes_systeme.hpp"

namespace velto::mail::transport {

namespace {

class FluxDescripteur final : public Flux {
 public:
  explicit FluxDescripteur(int fd) : fd_(fd) {}
  ~FluxDescripteur() override {
    if (fd_ >= 0) ::close(fd_);
  }
  Resultat<std::size_t> lire(char* t, std::size_t n) override {
    for (;;) {
      auto r = ::recv(fd_, t, n, 0);
      if (r >= 0) return static_cast<std::size_t>(r);
      if (errno == EINTR) continue;
      // On a blocking socket, EAGAIN means the receive time-out ran out, so it sets the delai
      // flag.
      return std::unexpected(
          Echec{GenreEchec::EntreeSortie, texte_systeme(errno), errno == EAGAIN || errno == EWOULDBLOCK});
    }
  }
  Resultat<std::size_t> lire_sans_attendre(char* t, std::size_t n) override {
    for (;;) {
      auto r = ::recv(fd_, t, n, MSG_DONTWAIT);
      if (r > 0) return static_cast<std::size_t>(r);
      // Zero already means "nothing there yet" in this method, so the peer's close has to travel
      // as a failure, unlike in lire.
      if (r == 0) return std::unexpected(Echec{GenreEchec::Fermee, ""});
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) return std::size_t(0);
      return std::unexpected(Echec{GenreEchec::EntreeSortie, texte_systeme(errno)});
    }
  }
  Resultat<void> ecrire(std::string_view o) override {
    while (!o.empty()) {
      // Without MSG_NOSIGNAL, writing to a connection the peer has closed would raise SIGPIPE,
      // which ends the process by default; here it comes back as EPIPE.
      auto r = ::send(fd_, o.data(), o.size(), MSG_NOSIGNAL);
      if (r < 0) {
        if (errno == EINTR) continue;
        return std::unexpected(Echec{GenreEchec::EntreeSortie, texte_systeme(errno)});
      }
      // send may accept only part of the data: with 10 octets left and 4 taken, the next pass
      // sends the remaining 6.
      o.remove_prefix(static_cast<std::size_t>(r));
    }
    return {};
  }

 private:
  int fd_;
};

}  // namespace

std::unique_ptr<Flux> flux_descripteur(int fd) { return std::make_unique<FluxDescripteur>(fd); }

}  // namespace velto::mail::transport
