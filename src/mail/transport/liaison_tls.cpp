// The shared TLS client configuration, the handshake and the stream over TLS.
#include "mail/transport/liaison_tls.hpp"

#include <fcntl.h>
#include <openssl/err.h>
#include <openssl/x509_vfy.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include <fmt/format.h>

#include "commun/racines.hpp"
#include "commun/textes_systeme.hpp"
#include "mail/transport/ancres_tls.hpp"

namespace velto::mail {

namespace {

// Gives the oldest queued error, usually the closest to the cause, and drops the rest so that they
// can't colour a later call.
std::string texte_openssl() {
  unsigned long e = ERR_get_error();
  if (e == 0) return "erreur TLS";
  char tampon[256];
  ERR_error_string_n(e, tampon, sizeof tampon);
  ERR_clear_error();
  return tampon;
}

// A null ctx means that echec holds the reason.
struct EtatTls {
  SSL_CTX* ctx = nullptr;
  std::string echec;
};

EtatTls preparer_configuration_tls() {
  EtatTls r;
  OPENSSL_init_ssl(0, nullptr);
  auto [magasin, ancres] = magasin_ancres(racines_integrees_pem());
  if (ancres == 0 || !magasin) {
    // The store can exist even with no anchor read, so it is freed on this path; X509_STORE_free
    // accepts null.
    X509_STORE_free(magasin);
    r.echec = ancres == 0 ? "Aucune autorité de certification n’est embarquée." : texte_openssl();
    return r;
  }
  SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
  if (!ctx) {
    X509_STORE_free(magasin);
    r.echec = texte_openssl();
    return r;
  }
  SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION);
  SSL_CTX_set_max_proto_version(ctx, TLS1_3_VERSION);
  SSL_CTX_set_cert_store(ctx, magasin);  // the context owns the store now
  // A chain that doesn't verify makes the client handshake fail. The host name is set per
  // connection, in etablir_tls.
  SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, nullptr);
  // A peer that drops the connection without a close_notify then reads as an ordinary end of
  // stream, not as a protocol error.
  SSL_CTX_set_options(ctx, SSL_OP_IGNORE_UNEXPECTED_EOF);
  r.ctx = ctx;
  return r;
}

class FluxTls final : public transport::Flux {
 public:
  FluxTls(SSL* ssl, int fd) : ssl_(ssl), fd_(fd) {}
  ~FluxTls() override {
    // SSL_set_fd leaves the descriptor's ownership with the caller, so freeing the SSL object
    // doesn't close it.
    SSL_free(ssl_);
    ::close(fd_);
  }

  transport::Resultat<std::size_t> lire(char* t, std::size_t n) override {
    // SSL_get_error also looks at the thread's error queue, so a stale entry would misclassify
    // this read. Clearing errno lets echec_code tell a system error from a bare end of stream.
    ERR_clear_error();
    errno = 0;
    int r = SSL_read(ssl_, t, static_cast<int>(std::min<std::size_t>(n, 1 << 30)));
    if (r > 0) return static_cast<std::size_t>(r);
    return echec(r);
  }

  transport::Resultat<std::size_t> lire_sans_attendre(char* t, std::size_t n) override {
    // Octets already decrypted sit inside the SSL object, where poll can't see them, so they are
    // checked before the socket.
    if (SSL_pending(ssl_) <= 0) {
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, 0) <= 0) return std::size_t(0);
    }
    // A readable socket may hold only part of a record, or one without application data. SSL_read
    // would then block, hence the non-blocking mode for this one call.
    int drapeaux = ::fcntl(fd_, F_GETFL);
    ::fcntl(fd_, F_SETFL, drapeaux | O_NONBLOCK);
    ERR_clear_error();
    errno = 0;
    int r = SSL_read(ssl_, t, static_cast<int>(std::min<std::size_t>(n, 1 << 30)));
    int err = r > 0 ? SSL_ERROR_NONE : SSL_get_error(ssl_, r);
    ::fcntl(fd_, F_SETFL, drapeaux);
    if (r > 0) return static_cast<std::size_t>(r);
    // Here these codes mean that no complete record has arrived. They must not reach echec_code,
    // which would report an expired time-out.
    if (err == SSL_ERROR_WANT_READ || err == SSL_ERROR_WANT_WRITE) return std::size_t(0);
    return echec_code(err);
  }

  transport::Resultat<void> ecrire(std::string_view o) override {
    while (!o.empty()) {
      ERR_clear_error();
      errno = 0;
      // The length parameter is an int, so larger blocks are cut at 2^30 octets and the loop sends
      // the rest.
      int r = SSL_write(ssl_, o.data(), static_cast<int>(std::min<std::size_t>(o.size(), 1 << 30)));
      if (r <= 0) {
        auto e = echec(r);
        // echec gives the value 0 for a closed stream, which a reader understands but a writer
        // can't return as success, so it becomes Fermee.
        if (!e) return std::unexpected(e.error());
        return std::unexpected(transport::Echec{transport::GenreEchec::Fermee, ""});
      }
      o.remove_prefix(static_cast<std::size_t>(r));
    }
    return {};
  }

 private:
  transport::Resultat<std::size_t> echec(int r) { return echec_code(SSL_get_error(ssl_, r)); }

  transport::Resultat<std::size_t> echec_code(int err) {
    using transport::Echec;
    using transport::GenreEchec;
    switch (err) {
      case SSL_ERROR_ZERO_RETURN:
        return std::size_t(0);
      case SSL_ERROR_WANT_READ:
      case SSL_ERROR_WANT_WRITE:
        // A blocking socket only says this when its time-out expired.
        return std::unexpected(Echec{GenreEchec::EntreeSortie, texte_systeme(errno ? errno : EAGAIN), true});
      case SSL_ERROR_SYSCALL:
        if (errno == 0) return std::size_t(0);
        return std::unexpected(Echec{GenreEchec::EntreeSortie, texte_systeme(errno),
                                     errno == EAGAIN || errno == EWOULDBLOCK || errno == ETIMEDOUT});
      default:
        return std::unexpected(Echec{GenreEchec::EntreeSortie, texte_openssl()});
    }
  }

  SSL* ssl_;
  int fd_;
};

}  // namespace

std::expected<SSL_CTX*, std::string> configuration_tls() {
  // The language runs this initialisation once, even when several threads arrive together; the
  // others wait for its result.
  static const EtatTls e = preparer_configuration_tls();
  if (!e.ctx) return std::unexpected(e.echec);
  return e.ctx;
}

bool est_erreur_certificat(const EchecLiaison& e) { return e.certificat; }
bool est_erreur_tls(const EchecLiaison& e) { return e.tls; }

// Takes ownership of fd from the start: each failure path closes it, and success hands it to the
// returned stream.
std::expected<std::unique_ptr<transport::Flux>, EchecLiaison> etablir_tls(int fd, std::string_view hote) {
  auto conf = configuration_tls();
  if (!conf) {
    ::close(fd);
    return std::unexpected(EchecLiaison{conf.error(), false, EchecLiaison::Etape::configuration});
  }
  ERR_clear_error();
  SSL* ssl = SSL_new(*conf);
  if (!ssl) {
    ::close(fd);
    return std::unexpected(EchecLiaison{texte_openssl(), false, EchecLiaison::Etape::client});
  }
  std::string h(hote);
  // An empty name would make SSL_set1_host switch the name check off, and an embedded NUL would
  // cut the name short at c_str(), so both are refused before the handshake.
  if (h.empty() || h.find('\0') != std::string::npos || SSL_set_tlsext_host_name(ssl, h.c_str()) != 1 ||
      SSL_set1_host(ssl, h.c_str()) != 1) {
    SSL_free(ssl);
    ::close(fd);
    ERR_clear_error();
    return std::unexpected(
        EchecLiaison{fmt::format("Nom de serveur invalide : {}", hote), false, EchecLiaison::Etape::nom});
  }
  SSL_set_fd(ssl, fd);
  errno = 0;
  int r = SSL_connect(ssl);
  if (r != 1) {
    // The results are read before SSL_free destroys them, and the queue is only peeked at, so that
    // texte_openssl can still take the entry.
    int err = SSL_get_error(ssl, r);
    long verif = SSL_get_verify_result(ssl);
    unsigned long e = ERR_peek_error();
    bool certificat = verif != X509_V_OK ||
                      (ERR_GET_LIB(e) == ERR_LIB_SSL && ERR_GET_REASON(e) == SSL_R_CERTIFICATE_VERIFY_FAILED);
    std::string texte;
    // The verification result comes first because it names the precise reason, such as an expired
    // certificate, where the queue only says that verification failed.
    if (certificat && verif != X509_V_OK)
      texte = X509_verify_cert_error_string(verif);
    else if (err == SSL_ERROR_SYSCALL && e == 0)
      texte = errno ? texte_systeme(errno) : "connexion fermée pendant la négociation";
    else if (err == SSL_ERROR_WANT_READ || err == SSL_ERROR_WANT_WRITE)
      texte = texte_systeme(EAGAIN);
    else
      texte = texte_openssl();
    ERR_clear_error();
    SSL_free(ssl);
    ::close(fd);
    // A reset or a time-out during the handshake leaves this false, so callers can tell a network
    // failure from a TLS one.
    bool tls = certificat || err == SSL_ERROR_SSL;
    return std::unexpected(EchecLiaison{texte, certificat, EchecLiaison::Etape::negociation, tls});
  }
  return std::make_unique<FluxTls>(ssl, fd);
}

}  // namespace velto::mail
