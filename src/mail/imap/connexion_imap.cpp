/*
 * Opens the mail connections: TCP with a time limit, TLS over it, then an IMAP session
 * authenticated with LOGIN. connecter_imap_avec leads: it takes the user's lock, consults the
 * passwords already refused in this process, opens a session, reads the greeting and logs in. A
 * refused password is remembered, and the same pair is turned away without contacting the server
 * until oublier_refus_connus drops it. Locks, refusals and fingerprint keys are shared by the
 * whole process through EtatConnexions; the TLS context is shared too, but lives in
 * configuration_tls.
 */
#include "mail/imap/connexion_imap.hpp"

#include <fcntl.h>
#include <glib.h>
#include <netdb.h>
#include <openssl/err.h>
#include <openssl/x509_vfy.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>
#include <set>

#include <fmt/format.h>

#include "commun/crypto.hpp"
#include "commun/hachage.hpp"
#include "commun/racines.hpp"
#include "commun/texte.hpp"
#include "commun/textes_systeme.hpp"
#include "commun/utf8.hpp"
#include "comptes/boites.hpp"
#include "mail/erreurs_mail.hpp"
#include "mail/transport/ancres_tls.hpp"
#include "velto/reglages.hpp"

namespace velto::mail {

namespace {

constexpr std::uint16_t port_imap = 993;

// Reports the oldest error in the thread's OpenSSL queue and empties the rest, so that a later
// failure is not explained by this one.
std::string texte_openssl() {
  unsigned long e = ERR_get_error();
  if (e == 0) return "erreur TLS";
  char tampon[256];
  ERR_error_string_n(e, tampon, sizeof tampon);
  ERR_clear_error();
  return tampon;
}

struct EtatTls {
  SSL_CTX* ctx = nullptr;
  std::string echec;
};

EtatTls preparer_configuration_tls() {
  EtatTls r;
  OPENSSL_init_ssl(0, nullptr);
  auto [magasin, ancres] = magasin_ancres(racines_integrees_pem());
  // Without a single anchor no server certificate could be verified, so this fails here with a
  // clear cause instead of at every handshake. X509_STORE_free accepts null.
  if (ancres == 0 || !magasin) {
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
  // Makes the handshake itself fail on a certificate that does not verify; the host name to check
  // is added per connection in etablir_tls.
  SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, nullptr);
  // A peer that closes without a TLS close_notify then reads as an ordinary end of stream, which
  // echec_code answers with 0.
  SSL_CTX_set_options(ctx, SSL_OP_IGNORE_UNEXPECTED_EOF);
  r.ctx = ctx;
  return r;
}

// Owns both the TLS object and the descriptor. SSL_set_fd does not hand the descriptor to OpenSSL,
// so SSL_free leaves it open and the destructor closes it itself.
class FluxTls final : public imap::Flux {
 public:
  FluxTls(SSL* ssl, int fd) : ssl_(ssl), fd_(fd) {}
  ~FluxTls() override {
    SSL_free(ssl_);
    ::close(fd_);
  }

  imap::Resultat<std::size_t> lire(char* t, std::size_t n) override {
    // SSL_get_error looks at the thread's error queue and echec_code at errno; leftovers from
    // earlier calls would distort both, hence the two resets.
    ERR_clear_error();
    errno = 0;
    int r = SSL_read(ssl_, t, static_cast<int>(std::min<std::size_t>(n, 1 << 30)));
    if (r > 0) return static_cast<std::size_t>(r);
    return echec(r);
  }

  imap::Resultat<std::size_t> lire_sans_attendre(char* t, std::size_t n) override {
    // Bytes OpenSSL has already decrypted are invisible to poll, so they are checked first;
    // otherwise data could sit unread while the socket looks idle.
    if (SSL_pending(ssl_) <= 0) {
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, 0) <= 0) return std::size_t(0);
    }
    // A readable socket may hold only part of a TLS record, and a blocking SSL_read would then
    // wait for the rest. The old flags are put back before the result is returned.
    int drapeaux = ::fcntl(fd_, F_GETFL);
    ::fcntl(fd_, F_SETFL, drapeaux | O_NONBLOCK);
    ERR_clear_error();
    errno = 0;
    int r = SSL_read(ssl_, t, static_cast<int>(std::min<std::size_t>(n, 1 << 30)));
    int err = r > 0 ? SSL_ERROR_NONE : SSL_get_error(ssl_, r);
    ::fcntl(fd_, F_SETFL, drapeaux);
    if (r > 0) return static_cast<std::size_t>(r);
    // Here this means that no full record has come yet, so it is handled before echec_code, which
    // would report an expired time-out.
    if (err == SSL_ERROR_WANT_READ || err == SSL_ERROR_WANT_WRITE) return std::size_t(0);
    return echec_code(err);
  }

  imap::Resultat<void> ecrire(std::string_view o) override {
    while (!o.empty()) {
      ERR_clear_error();
      errno = 0;
      int r = SSL_write(ssl_, o.data(), static_cast<int>(std::min<std::size_t>(o.size(), 1 << 30)));
      if (r <= 0) {
        auto e = echec(r);
        // echec answers 0 rather than an error at end of stream. That suits a reader, but a write
        // cannot succeed on a closed connection, so it becomes Fermee.
        if (!e) return std::unexpected(e.error());
        return std::unexpected(imap::Echec{imap::GenreEchec::Fermee, ""});
      }
      o.remove_prefix(static_cast<std::size_t>(r));
    }
    return {};
  }

 private:
  imap::Resultat<std::size_t> echec(int r) { return echec_code(SSL_get_error(ssl_, r)); }

  imap::Resultat<std::size_t> echec_code(int err) {
    using imap::Echec;
    using imap::GenreEchec;
    switch (err) {
      case SSL_ERROR_ZERO_RETURN:
        return std::size_t(0);
      case SSL_ERROR_WANT_READ:
      case SSL_ERROR_WANT_WRITE:
        // A blocking socket only says this when its time-out expired.
        return std::unexpected(Echec{GenreEchec::EntreeSortie, texte_systeme(errno ? errno : EAGAIN), true});
      case SSL_ERROR_SYSCALL:
        // No system error behind the failure means that the peer closed the connection, which
        // reads as end of stream.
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

Resultat<std::array<std::uint64_t, 2>> cles_empreinte() {
  auto k0 = u64_aleatoire();
  if (!k0) return std::unexpected(k0.error());
  auto k1 = u64_aleatoire();
  if (!k1) return std::unexpected(k1.error());
  return std::array{*k0, *k1};
}

// Process-wide state, never destroyed (threads may outlive static destructors).
struct EtatConnexions {
  std::mutex verrou_carte;
  std::map<std::string, std::shared_ptr<std::mutex>> verrous;
  std::mutex verrou_refus;
  // User key and password fingerprint, guarded by verrou_refus; the password itself is not stored.
  std::set<std::pair<std::string, std::uint64_t>> refus_connus;  // REFUS_CONNUS
  // The fingerprint keys, drawn once; without them no session is opened (refus_memorise).
  Resultat<std::array<std::uint64_t, 2>> cles = cles_empreinte();
};

EtatConnexions& etat() {
  static auto* e = new EtatConnexions;
  return *e;
}

// Hands out the mutex unlocked. The map lock is released on return, so a slow login of one user
// does not hold up another.
std::shared_ptr<std::mutex> verrou_de_connexion(const std::string& cle) {
  std::lock_guard l(etat().verrou_carte);
  auto& v = etat().verrous[cle];
  if (!v) v = std::make_shared<std::mutex>();
  return v;
}

}  // namespace

std::string texte_refus(bool repli) {
  if (repli)
    return "La messagerie a refusé le mot de passe de votre compte VeltoSuite. C’est le même que pour le Cloud : "
           "reconnectez-vous avec « Se reconnecter ». S’il est encore refusé, choisissez-en un nouveau avec « Mot de "
           "passe oublié ? » sur l’écran de connexion.";
  return "La messagerie refuse le mot de passe enregistré pour cette boîte. Retapez-le avec « Mot de passe de la "
         "boîte » : d’ici là, VeltoSuite ne le représente plus, pour que le serveur ne bloque pas votre connexion.";
}

// The static runs the preparation once, even with several threads arriving together, and keeps a
// failure as well as a success. The context stays owned here; callers must not free it.
std::expected<SSL_CTX*, std::string> configuration_tls() {
  static const EtatTls e = preparer_configuration_tls();
  if (!e.ctx) return std::unexpected(e.echec);
  return e.ctx;
}

namespace {

// One attempt on one resolved address; the descriptor or the system's errno.
std::expected<int, int> tenter_adresse(const addrinfo& a, const DelaisTcp& delais) {
  // Non-blocking, so that connect returns at once and poll can apply the time limit. The
  // descriptor goes back in that mode; ouvrir_tcp makes it blocking again.
  int fd = ::socket(a.ai_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return std::unexpected(errno);
  // Takes the error by value, as close may change errno.
  auto echec = [fd](int e) {
    ::close(fd);
    return std::unexpected(e);
  };
  if (::connect(fd, a.ai_addr, a.ai_addrlen) == 0) return fd;
  if (errno != EINPROGRESS) return echec(errno);
  pollfd pf{fd, POLLOUT, 0};
  int n;
  do n = ::poll(&pf, 1, static_cast<int>(delais.connexion.count()));
  while (n < 0 && errno == EINTR);
  if (n <= 0) return echec(n == 0 ? ETIMEDOUT : errno);
  // A failed connect makes the socket writable too; SO_ERROR tells whether it succeeded.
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
  indices.ai_family = AF_UNSPEC;
  indices.ai_socktype = SOCK_STREAM;
  addrinfo* res = nullptr;
  std::string h(hote), p = fmt::format("{}", port);
  int g = ::getaddrinfo(h.c_str(), p.c_str(), &indices, &res);
  if (g != 0)
    return std::unexpected(
        EchecTcp{EchecTcp::Genre::sans_adresse, texte_resolution(g, errno)});
  if (!res) return std::unexpected(EchecTcp{EchecTcp::Genre::sans_adresse, ""});
  std::expected<int, int> fd = std::unexpected(0);
  // With Adresses::chacune the addresses are tried in turn until one answers; otherwise only the
  // first is. Each try gets the full connection delay, so three silent addresses at 5000 ms take
  // about 15 s, and the error reported is that of the last one tried.
  for (const addrinfo* a = res; a; a = adresses == Adresses::chacune ? a->ai_next : nullptr)
    if ((fd = tenter_adresse(*a, delais))) break;
  ::freeaddrinfo(res);
  if (!fd) return std::unexpected(EchecTcp{EchecTcp::Genre::connexion, texte_systeme(fd.error())});
  ::fcntl(*fd, F_SETFL, ::fcntl(*fd, F_GETFL) & ~O_NONBLOCK);
  // `echanges` counts milliseconds: 2500 gives tv_sec 2 and tv_usec 500000. These limits are what
  // ends a stalled TLS read or write, handshake included.
  timeval tv{};
  tv.tv_sec = static_cast<time_t>(delais.echanges.count() / 1000);
  tv.tv_usec = static_cast<suseconds_t>((delais.echanges.count() % 1000) * 1000);
  if (::setsockopt(*fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv) != 0 ||
      ::setsockopt(*fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv) != 0) {
    int e = errno;
    ::close(*fd);
    return std::unexpected(EchecTcp{EchecTcp::Genre::reglage, texte_systeme(e)});
  }
  return *fd;
}

std::expected<int, std::string> connecter_tcp_vers(std::string_view hote, std::uint16_t port,
                                                   const DelaisTcp& delais, Adresses adresses) {
  auto fd = ouvrir_tcp(hote, port, delais, adresses);
  if (!fd) return std::unexpected(phrase_echec_tcp(fd.error(), hote, port));
  return *fd;
}

std::expected<int, std::string> connecter_tcp(std::uint16_t port) {
  return connecter_tcp_vers(reglages::hote_mail, port);
}

bool est_erreur_certificat(const EchecLiaison& e) { return e.certificat; }
bool est_erreur_tls(const EchecLiaison& e) { return e.tls; }

// Takes over `fd` whatever happens: each failure closes it, and on success the FluxTls owns it.
// The caller must not close it afterwards.
std::expected<std::unique_ptr<imap::Flux>, EchecLiaison> etablir_tls(int fd, std::string_view hote) {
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
  // The name serves twice, for SNI and for the check against the certificate. An empty one would
  // switch that check off in OpenSSL, and a NUL byte would cut the name short at c_str, so both
  // are refused.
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
    int err = SSL_get_error(ssl, r);
    long verif = SSL_get_verify_result(ssl);
    unsigned long e = ERR_peek_error();
    bool certificat = verif != X509_V_OK ||
                      (ERR_GET_LIB(e) == ERR_LIB_SSL && ERR_GET_REASON(e) == SSL_R_CERTIFICATE_VERIFY_FAILED);
    std::string texte;
    // The most precise cause wins: the certificate's own reason, then the system error, then an
    // expired time-out, which a blocking socket shows as WANT_READ or WANT_WRITE, and last the
    // OpenSSL queue, which was only peeked at above.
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
    bool tls = certificat || err == SSL_ERROR_SSL;
    return std::unexpected(EchecLiaison{texte, certificat, EchecLiaison::Etape::negociation, tls});
  }
  return std::make_unique<FluxTls>(ssl, fd);
}

// The form under which a user is looked up, so that "BOÎTE" and "boîte" share one lock and one set
// of refusals. g_utf8_strdown needs valid UTF-8; other bytes get ASCII lowering only.
std::string cle_utilisateur(std::string_view u) {
  if (!utf8_valide(u)) return minuscules_ascii(u);
  gchar* m = g_utf8_strdown(u.data(), static_cast<gssize>(u.size()));
  std::string r(m);
  g_free(m);
  return r;
}

std::uint64_t empreinte_session(std::string_view utilisateur, std::string_view mot_de_passe) {
  std::string o = cle_utilisateur(utilisateur);
  // 0xFF never occurs in valid UTF-8, so it marks the boundary: "ab" with "c" and "a" with "bc"
  // give different inputs.
  o.push_back('\xFF');
  o.append(mot_de_passe);
  o.push_back('\xFF');
  auto cles = etat().cles.value_or(std::array<std::uint64_t, 2>{});
  return siphash13_64(cles[0], cles[1], o);
}

bool trop_de_connexions(std::string_view texte) {
  auto t = majuscules_ascii(texte);
  return t.find("SIMULTANEOUS CONNECTIONS") != std::string::npos || t.find("TOO MANY CONNECTIONS") != std::string::npos;
}

// Decides whether a NO to LOGIN condemns the password, which matters because connecter_imap_avec
// remembers a true answer and stops further attempts. A bracketed code counts only if it is one of
// the three listed. Without one, refusal is assumed unless the wording suggests a passing trouble:
// "Login failed" gives true, "Temporary failure" false.
bool est_refus_identifiants(std::string_view texte) {
  // Tested first, so that a limit on connections does not condemn the password even behind
  // [AUTHENTICATIONFAILED].
  if (trop_de_connexions(texte)) return false;
  auto t = majuscules_ascii(utf8_avec_remplacement(texte));
  if (t.starts_with("["))
    return t.starts_with("[AUTHENTICATIONFAILED]") || t.starts_with("[EXPIRED]") ||
           t.starts_with("[AUTHORIZATIONFAILED]");
  return t.find("TEMPORAR") == std::string::npos && t.find("UNAVAILABLE") == std::string::npos &&
         t.find("TRY AGAIN") == std::string::npos;
}

std::expected<void, std::string> refus_memorise(std::string_view utilisateur, std::string_view mot_de_passe,
                                                bool repli) {
  if (!etat().cles) return std::unexpected(erreur_mail(code::interne, etat().cles.error()));
  auto paire = std::make_pair(cle_utilisateur(utilisateur), empreinte_session(utilisateur, mot_de_passe));
  std::lock_guard l(etat().verrou_refus);
  if (etat().refus_connus.contains(paire))
    return std::unexpected(erreur_mail(code::identifiants_refuses, texte_refus(repli)));
  return {};
}

void noter_refus_connu(std::string_view utilisateur, std::string_view mot_de_passe) {
  auto paire = std::make_pair(cle_utilisateur(utilisateur), empreinte_session(utilisateur, mot_de_passe));
  std::lock_guard l(etat().verrou_refus);
  etat().refus_connus.insert(std::move(paire));
}

// Without a user every refusal is dropped; with one, all the passwords remembered for that user.
void oublier_refus_connus(const std::optional<std::string>& utilisateur) {
  std::lock_guard l(etat().verrou_refus);
  auto& s = etat().refus_connus;
  if (!utilisateur) {
    s.clear();
    return;
  }
  auto cle = cle_utilisateur(*utilisateur);
  for (auto it = s.begin(); it != s.end();) it = it->first == cle ? s.erase(it) : std::next(it);
}

std::expected<MotDePasseImap, std::string> mot_de_passe_imap(std::string_view utilisateur) {
  auto r = comptes::mot_de_passe_boite_ou_compte(utilisateur);
  if (r) return MotDePasseImap{std::move(r->mot_de_passe), r->repli};
  auto c = r.error().genre == comptes::GenreEchecMotDePasse::Refuse ? code::identifiants_refuses : code::secret_absent;
  return std::unexpected(erreur_mail(c, r.error().texte));
}

std::expected<std::string, std::string> mot_de_passe_boite(std::string_view adresse) {
  auto r = comptes::mot_de_passe_boite_ou_compte(adresse);
  if (!r) return std::unexpected(std::move(r.error().texte));
  return std::move(r->mot_de_passe);
}

ResultatSession ouvrir_session_tls(std::string_view hote, std::uint16_t port, const DelaisTcp& delais) {
  auto liaison = [&](std::string_view phrase) {
    return std::unexpected(
        erreur_mail(code::reseau, fmt::format("La liaison chiffrée avec {} n’a pas pu être établie. {}", hote, phrase)));
  };
  if (auto conf = configuration_tls(); !conf) return liaison(conf.error());
  auto fd = connecter_tcp_vers(hote, port, delais);
  if (!fd)
    return std::unexpected(erreur_mail(code::reseau, fmt::format("Le serveur de messagerie ne répond pas. {}", fd.error())));
  // etablir_tls takes over the first descriptor, so the session gets a duplicate of its own. If
  // the handshake fails, the first is already closed and only the duplicate is left to close here.
  int double_fd = ::fcntl(*fd, F_DUPFD_CLOEXEC, 0);
  if (double_fd < 0) {
    int e = errno;
    ::close(*fd);
    return std::unexpected(erreur_mail(
        code::reseau, fmt::format("Le serveur de messagerie ne répond pas. La connexion ne se laisse pas régler : {}",
                                  texte_systeme(e))));
  }
  auto flux = etablir_tls(*fd, hote);
  if (!flux) {
    ::close(double_fd);
    if (est_erreur_certificat(flux.error()))
      return std::unexpected(erreur_mail(
          code::certificat_invalide,
          phrase_certificat_non_reconnu(hote) +
              " Tant qu’il n’est pas corrigé sur le serveur, personne ne peut garantir que vous parlez bien à "
              "votre messagerie."));
    return liaison(flux.error().texte);
  }
  return std::make_unique<imap::Session>(std::move(*flux), double_fd);
}

ResultatSession connecter_imap_avec(std::string_view utilisateur, std::string_view mot_de_passe, bool repli,
                                    const Ouvreur& ouvrir) {
  auto verrou = verrou_de_connexion(cle_utilisateur(utilisateur));  // map lock released here
  // Held through the whole login, and taken before the refusals are consulted: a second caller
  // with the same wrong password waits, then finds the refusal recorded and sends nothing to the
  // server.
  std::lock_guard tenu(*verrou);
  if (auto r = refus_memorise(utilisateur, mot_de_passe, repli); !r) return std::unexpected(r.error());
  auto session = ouvrir();
  if (!session) return session;
  auto& s = **session;
  if (auto a = s.accueil(); !a) {
    s.couper();
    return std::unexpected(erreur_imap(a.error(), "l’accueil du serveur"));
  }
  auto r = s.executer(imap::Commande("LOGIN").chaine(utilisateur).chaine(mot_de_passe));
  if (r) return session;
  s.couper();  // dropped without LOGOUT
  // Only a NO speaks about the password; a lost connection or a BAD must not be remembered against
  // it.
  if (r.error().genre != imap::GenreEchec::No) return std::unexpected(erreur_imap(r.error(), "la connexion"));
  if (!est_refus_identifiants(r.error().texte))
    return std::unexpected(erreur_mail(
        code::reseau, fmt::format("La messagerie ne peut pas vérifier votre mot de passe pour l’instant ({}). "
                                  "Réessayez dans quelques minutes.",
                                  r.error().texte)));
  noter_refus_connu(utilisateur, mot_de_passe);
  if (repli) comptes::noter_refus_repli(utilisateur);
  return std::unexpected(erreur_mail(code::identifiants_refuses, texte_refus(repli)));
}

ResultatSession connecter_imap(std::string_view utilisateur, std::string_view mot_de_passe, bool repli) {
  return connecter_imap_avec(utilisateur, mot_de_passe, repli,
                             [] { return ouvrir_session_tls(reglages::hote_mail, port_imap); });
}

}  // namespace velto::mail
