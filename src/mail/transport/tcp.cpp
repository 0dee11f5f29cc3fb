// Opening a TCP connection to a mail server, with its time-outs.
#include "mail/transport/tcp.hpp"

#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>

#include <fmt/format.h>

#include "commun/textes_systeme.hpp"

namespace velto::mail {

namespace {

// One attempt on one resolved address; the descriptor or the system's errno.
std::expected<int, int> tenter_adresse(const addrinfo& a, const DelaisTcp& delais) {
  // Non-blocking, so that connect returns at once and poll can bound the wait by delais.connexion.
  int fd = ::socket(a.ai_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return std::unexpected(errno);
  // The error is passed by value, so it is read before close can change errno.
  auto echec = [fd](int e) {
    ::close(fd);
    return std::unexpected(e);
  };
  if (::connect(fd, a.ai_addr, a.ai_addrlen) == 0) return fd;
  if (errno != EINPROGRESS) return echec(errno);
  pollfd pf{fd, POLLOUT, 0};
  int n;
  // A signal restarts the wait with the full delay, so an attempt can last longer than
  // delais.connexion.
  do n = ::poll(&pf, 1, static_cast<int>(delais.connexion.count()));
  while (n < 0 && errno == EINTR);
  if (n <= 0) return echec(n == 0 ? ETIMEDOUT : errno);
  // poll also reports a refused connection as ready; SO_ERROR tells whether the connect succeeded.
  int err = 0;
  socklen_t l = sizeof err;
  ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &l);
  if (err != 0) return echec(err);
  return fd;
}

std::string phrase_echec_tcp(const EchecTcp& e, std::string_view hote, std::uint16_t port) {
  switch (e.genre) {
    case EchecTcp::Genre::sans_adresse:
      return e.systeme.empty() ? fmt::format("Aucune adresse réseau ne correspond à {}.", hote)
                               : fmt::format("Le nom {} n’a pas pu être résolu : {}", hote, e.systeme);
    case EchecTcp::Genre::connexion:
      return fmt::format("Connexion à {}:{} impossible : {}", hote, port, e.systeme);
    case EchecTcp::Genre::reglage:
      break;
  }
  return fmt::format("Le délai d’attente n’a pas pu être posé : {}", e.systeme);
}

}  // namespace

std::expected<int, EchecTcp> ouvrir_tcp(std::string_view hote, std::uint16_t port, const DelaisTcp& delais,
                                        Adresses adresses) {
  addrinfo indices{};
  // Accepts both IPv4 and IPv6 addresses, tried in the order the resolver gives.
  indices.ai_family = AF_UNSPEC;
  indices.ai_socktype = SOCK_STREAM;
  addrinfo* res = nullptr;
  std::string h(hote), p = fmt::format("{}", port);
  int g = ::getaddrinfo(h.c_str(), p.c_str(), &indices, &res);
  if (g != 0)
    return std::unexpected(
        EchecTcp{EchecTcp::Genre::sans_adresse, texte_resolution(g, errno)});
  if (!res) return std::unexpected(EchecTcp{EchecTcp::Genre::sans_adresse, ""});
  // The 0 is a placeholder: res is not null here, so at least one attempt replaces it. When all
  // attempts fail, the error kept is that of the last address tried.
  std::expected<int, int> fd = std::unexpected(0);
  // Unless adresses is chacune, the step yields null and only the first address is tried.
  for (const addrinfo* a = res; a; a = adresses == Adresses::chacune ? a->ai_next : nullptr)
    if ((fd = tenter_adresse(*a, delais))) break;
  ::freeaddrinfo(res);
  if (!fd) return std::unexpected(EchecTcp{EchecTcp::Genre::connexion, texte_systeme(fd.error())});
  ::fcntl(*fd, F_SETFL, ::fcntl(*fd, F_GETFL) & ~O_NONBLOCK);
  timeval tv{};
  // Splits milliseconds into seconds and microseconds: 60,000 gives 60 s and 0 µs, 1,500 gives 1 s
  // and 500,000 µs. A total of zero would mean no time-out at all.
  tv.tv_sec = static_cast<time_t>(delais.echanges.count() / 1000);
  tv.tv_usec = static_cast<suseconds_t>((delais.echanges.count() % 1000) * 1000);
  // These limits act on the socket itself, so the blocking reads and writes made later by the
  // streams obey them, including those inside the TLS handshake.
  if (::setsockopt(*fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv) != 0 ||
      ::setsockopt(*fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv) != 0) {
    // Saved first, since close may overwrite errno.
    int e = errno;
    ::close(*fd);
    return std::unexpected(EchecTcp{EchecTcp::Genre::reglage, texte_systeme(e)});
  }
  return *fd;
}

// Same connection as ouvrir_tcp, with the failure turned into a sentence; the caller owns the
// descriptor.
std::expected<int, std::string> connecter_tcp_vers(std::string_view hote, std::uint16_t port,
                                                   const DelaisTcp& delais, Adresses adresses) {
  auto fd = ouvrir_tcp(hote, port, delais, adresses);
  if (!fd) return std::unexpected(phrase_echec_tcp(fd.error(), hote, port));
  return *fd;
}

}  // namespace velto::mail
