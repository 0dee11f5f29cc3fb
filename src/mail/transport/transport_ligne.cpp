/*
 * Reads lines, counted bytes and single bytes from a mail connection, straight from the socket at
 * first and, once chiffrer has succeeded, through a buffer filled from the TLS stream. The reads
 * and ecrire choose their path by testing tls_. The socket sits in fd_ only while the connection
 * is in clear: chiffrer empties fd_ before handing the descriptor over. The unread TLS bytes are
 * those of tampon_ from debut_ on, and remplir may run only when none are left.
 */
#include "mail/transport/transport_ligne.hpp"

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "commun/textes_systeme.hpp"

namespace velto::mail {

namespace {

imap::Echec echec_systeme(int e) { return {imap::GenreEchec::EntreeSortie, texte_systeme(e)}; }

}  // namespace

TransportLigne::TransportLigne(int fd, Chiffreur chiffreur, std::size_t bloc_tls)
    : fd_(fd), chiffreur_(std::move(chiffreur)), bloc_tls_(bloc_tls) {}

// After chiffrer fd_ is -1, so a descriptor that was handed over is not closed a second time here.
TransportLigne::~TransportLigne() {
  tls_.reset();
  if (fd_ >= 0) ::close(fd_);
}

imap::Resultat<void> TransportLigne::remplir() {
  tampon_.resize(bloc_tls_);
  auto n = tls_->lire(tampon_.data(), tampon_.size());
  if (!n) {
    // Emptied so that the zero bytes added by the resize are not served as data; the next read
    // then calls remplir again.
    tampon_.clear();
    debut_ = 0;
    return std::unexpected(n.error());
  }
  // Shrinks to what arrived: with 16384 bytes asked for and 300 received, debut_ then runs from 0
  // to 300 before the next refill.
  tampon_.resize(*n);
  debut_ = 0;
  if (*n == 0) return std::unexpected(imap::Echec{imap::GenreEchec::Fermee, ""});
  return {};
}

imap::Resultat<char> TransportLigne::octet() {
  if (tls_) {
    if (debut_ == tampon_.size())
      if (auto r = remplir(); !r) return std::unexpected(r.error());
    return tampon_[debut_++];
  }
  if (fd_ < 0) return std::unexpected(imap::Echec{imap::GenreEchec::Fermee, ""});
  char c;
  for (;;) {
    auto r = ::recv(fd_, &c, 1, 0);
    if (r == 1) return c;
    if (r == 0) return std::unexpected(imap::Echec{imap::GenreEchec::Fermee, ""});
    if (errno != EINTR) return std::unexpected(echec_systeme(errno));
  }
}

imap::Resultat<void> TransportLigne::lire_octets(std::size_t n, std::string& octets) {
  std::size_t reste = n;
  if (tls_) {
    while (reste > 0) {
      if (debut_ == tampon_.size())
        if (auto r = remplir(); !r) return r;
      // With 10 bytes wanted and 4 unread, this takes 4, refills, then takes 6; the rest of the
      // buffer stays for the next line or literal.
      auto k = std::min(reste, tampon_.size() - debut_);
      octets.append(tampon_, debut_, k);
      debut_ += k;
      reste -= k;
    }
    return {};
  }
  // In clear, each receive asks for what is left of the n bytes, never more.
  while (reste > 0) {
    if (fd_ < 0) return std::unexpected(imap::Echec{imap::GenreEchec::Fermee, ""});
    auto avant = octets.size();
    ssize_t r = 0;
    // The lambda returns the length to keep, so a failed or empty receive leaves the string as it
    // was. With avant 5, reste 100 and 40 bytes received, the length becomes 45 and the next turn
    // asks for 60.
    octets.resize_and_overwrite(avant + reste, [&](char* p, std::size_t) {
      r = ::recv(fd_, p + avant, reste, 0);
      return avant + (r > 0 ? static_cast<std::size_t>(r) : 0);
    });
    if (r == 0) return std::unexpected(imap::Echec{imap::GenreEchec::Fermee, ""});
    if (r < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(echec_systeme(errno));
    }
    reste -= static_cast<std::size_t>(r);
  }
  return {};
}

imap::Resultat<void> TransportLigne::ligne_en_clair(std::size_t longueur_max, std::string& ligne) {
  // What arrived is looked at first, then taken up to the line feed and not
  // one byte further.
  char vu[bloc_clair];
  for (;;) {
    if (fd_ < 0) return std::unexpected(imap::Echec{imap::GenreEchec::Fermee, ""});
    auto n = ::recv(fd_, vu, sizeof vu, MSG_PEEK);
    if (n == 0) return std::unexpected(imap::Echec{imap::GenreEchec::Fermee, ""});
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(echec_systeme(errno));
    }
    std::string_view dispo(vu, static_cast<std::size_t>(n));
    auto lf = dispo.find('\n');
    auto morceau = dispo.substr(0, lf);
    // The CR still counts at this point: under a limit of 10, ten characters and a CR make 11 and
    // fail.
    if (ligne.size() + morceau.size() > longueur_max)
      return std::unexpected(imap::Echec{imap::GenreEchec::Autre, "line too long"});
    // For "ab\r\ncd" the line feed is at 3, so 4 bytes are taken and "cd" stays in the socket.
    std::size_t pris = lf == std::string_view::npos ? dispo.size() : lf + 1;
    // These receives write the same bytes back over vu, so morceau, a view into it, still reads
    // correctly afterwards.
    for (std::size_t fait = 0; fait < pris;) {
      auto r = ::recv(fd_, vu + fait, pris - fait, 0);
      if (r == 0) return std::unexpected(imap::Echec{imap::GenreEchec::Fermee, ""});
      if (r < 0) {
        if (errno == EINTR) continue;
        return std::unexpected(echec_systeme(errno));
      }
      fait += static_cast<std::size_t>(r);
    }
    ligne.append(morceau);
    if (lf != std::string_view::npos) return {};
  }
}

imap::Resultat<std::string> TransportLigne::lire_ligne(std::size_t longueur_max) {
  std::string ligne;
  if (tls_) {
    // Whole runs of the buffer up to the line feed.
    for (;;) {
      if (debut_ == tampon_.size())
        if (auto r = remplir(); !r) return std::unexpected(r.error());
      std::string_view dispo(tampon_.data() + debut_, tampon_.size() - debut_);
      auto lf = dispo.find('\n');
      auto morceau = dispo.substr(0, lf);
      if (ligne.size() + morceau.size() > longueur_max)
        return std::unexpected(imap::Echec{imap::GenreEchec::Autre, "line too long"});
      ligne.append(morceau);
      if (lf != std::string_view::npos) {
        debut_ += lf + 1;
        break;
      }
      // The piece is already copied into ligne, so the buffer can be marked as used up and
      // overwritten by the next refill.
      debut_ = tampon_.size();
    }
  } else if (auto r = ligne_en_clair(longueur_max, ligne); !r) {
    return std::unexpected(r.error());
  }
  // Done on the whole line because the CR and the line feed may arrive in different reads.
  if (!ligne.empty() && ligne.back() == '\r') ligne.pop_back();
  return ligne;
}

imap::Resultat<void> TransportLigne::ecrire(std::string_view o) {
  if (tls_) return tls_->ecrire(o);
  if (fd_ < 0) return std::unexpected(imap::Echec{imap::GenreEchec::Fermee, ""});
  while (!o.empty()) {
    // MSG_NOSIGNAL turns a connection closed by the peer into an error return instead of a
    // SIGPIPE, which by default ends the process.
    auto r = ::send(fd_, o.data(), o.size(), MSG_NOSIGNAL);
    if (r < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(echec_systeme(errno));
    }
    o.remove_prefix(static_cast<std::size_t>(r));
  }
  return {};
}

std::expected<void, EchecLiaison> TransportLigne::chiffrer() {
  int fd = fd_;
  fd_ = -1;  // the handshake owns it now, and closes it on failure
  auto flux = chiffreur_(fd);
  // With fd_ and tls_ both empty, ouvert() is now false and lire_ligne, octet and ecrire answer
  // Fermee.
  if (!flux) return std::unexpected(flux.error());
  tls_ = std::move(*flux);
  return {};
}

}  // namespace velto::mail
