// The measurement of an old mailbox: admission, memory, the refused networks,
// TCP and TLS to the provider, the probe, and what the memory records.
#include "anciens_mails/mesure.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <openssl/crypto.h>

#include <cerrno>
#include <cstring>
#include <ctime>

#include <fmt/format.h>

#include "mail/imap/connexion_imap.hpp"
#include "mail/erreurs_mail.hpp"

namespace velto::anciens_mails {

namespace imap = mail::imap;

ReglagesMesure& reglages_mesure() {
  static ReglagesMesure r;
  return r;
}

// ---- Refused networks ---------------------------------------------------------

namespace {

struct Reseau4 {
  std::uint32_t adresse;
  int prefixe;
};
// Widens each byte before the shift, as 224 << 24 does not fit a signed int. The result is in host
// byte order: ip4(10, 0, 0, 0) is 0x0A000000.
constexpr std::uint32_t ip4(int a, int b, int c, int d) {
  return (std::uint32_t(a) << 24) | (std::uint32_t(b) << 16) | (std::uint32_t(c) << 8) | std::uint32_t(d);
}
constexpr Reseau4 RESEAUX_INTERDITS_IPV4[] = {
    {ip4(0, 0, 0, 0), 8},      {ip4(10, 0, 0, 0), 8},     {ip4(100, 64, 0, 0), 10},  {ip4(127, 0, 0, 0), 8},
    {ip4(169, 254, 0, 0), 16}, {ip4(172, 16, 0, 0), 12},  {ip4(192, 0, 0, 0), 24},   {ip4(192, 0, 2, 0), 24},
    {ip4(192, 88, 99, 0), 24}, {ip4(192, 168, 0, 0), 16}, {ip4(198, 18, 0, 0), 15},  {ip4(198, 51, 100, 0), 24},
    {ip4(203, 0, 113, 0), 24}, {ip4(224, 0, 0, 0), 4},    {ip4(240, 0, 0, 0), 4},
};

struct Reseau6 {
  const char* adresse;
  int prefixe;
};
constexpr Reseau6 RESEAUX_INTERDITS_IPV6[] = {
    {"::", 128},       {"::1", 128},       {"::", 96},         {"64:ff9b:1::", 48}, {"100::", 64},   {"2001::", 32},
    {"2001:2::", 48},  {"2001:10::", 28},  {"2001:20::", 28},  {"2001:db8::", 32},  {"2002::", 16},  {"3fff::", 20},
    {"fc00::", 7},     {"fe80::", 10},     {"fec0::", 10},     {"ff00::", 8},       {"::ffff:0:0", 96},
};

bool ipv4_interdite(std::uint32_t a) {
  for (const auto& r : RESEAUX_INTERDITS_IPV4) {
    std::uint32_t masque = r.prefixe == 0 ? 0 : ~std::uint32_t(0) << (32 - r.prefixe);
    if ((a & masque) == (r.adresse & masque)) return true;
  }
  return false;
}

// Compares the whole bytes, then the leading bits of the next one: for a /10, one byte and then
// the mask 0xC0. With no bits left it returns early, which for a /128 also avoids reading past the
// sixteenth byte.
bool meme_prefixe(const std::uint8_t* a, const std::uint8_t* b, int bits) {
  int octets = bits / 8;
  if (std::memcmp(a, b, static_cast<std::size_t>(octets)) != 0) return false;
  int reste = bits % 8;
  if (reste == 0) return true;
  std::uint8_t masque = static_cast<std::uint8_t>(0xFF << (8 - reste));
  return (a[octets] & masque) == (b[octets] & masque);
}

bool ipv6_interdite(const std::uint8_t* a) {
  static const std::uint8_t mappee[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};
  static const std::uint8_t traduction[12] = {0, 0x64, 0xFF, 0x9B, 0, 0, 0, 0, 0, 0, 0, 0};
  // Both prefixes carry an IPv4 address in the last four bytes, and the IPv4 table alone decides.
  // This comes before the loop, where ::ffff:0:0/96 would refuse every mapped address, public ones
  // included.
  if (std::memcmp(a, mappee, 12) == 0 || std::memcmp(a, traduction, 12) == 0)
    return ipv4_interdite(ip4(a[12], a[13], a[14], a[15]));
  for (const auto& r : RESEAUX_INTERDITS_IPV6) {
    in6_addr n{};
    ::inet_pton(AF_INET6, r.adresse, &n);
    if (meme_prefixe(a, n.s6_addr, r.prefixe)) return true;
  }
  return false;
}

}  // namespace

bool adresse_interdite(const sockaddr* adresse) {
  if (adresse->sa_family == AF_INET)
    return ipv4_interdite(ntohl(reinterpret_cast<const sockaddr_in*>(adresse)->sin_addr.s_addr));
  if (adresse->sa_family == AF_INET6) return ipv6_interdite(reinterpret_cast<const sockaddr_in6*>(adresse)->sin6_addr.s6_addr);
  // A family that cannot be judged is refused.
  return true;
}

// ---- JSON ---------------------------------------------------------------------

Json mesure_en_json(const MesureBoite& m) {
  Json dossiers = Json::array();
  for (const auto& d : m.dossiers) {
    Json o = Json::object();
    o["nom"] = d.nom;
    o["messages"] = d.messages;
    o["octets"] = d.octets ? Json(*d.octets) : Json(nullptr);
    o["compte"] = d.compte;
    o["raison"] = d.raison ? Json(*d.raison) : Json(nullptr);
    dossiers.push_back(std::move(o));
  }
  Json r = Json::object();
  r["messages"] = m.messages;
  r["octets"] = m.octets;
  r["exact"] = m.exact;
  r["dossiers"] = std::move(dossiers);
  r["octetsParMois"] = m.octetsParMois;
  r["plusAncien"] = m.plusAncien ? Json(*m.plusAncien) : Json(nullptr);
  return r;
}

namespace {

// Moves a text node's bytes out and overwrites the node.
Resultat<MotDePasse> prendre_texte(Json& noeud) {
  if (!noeud.is_string()) return std::unexpected(std::string("un texte est attendu"));
  // Taken by reference, so that prendre() works on the node's own text and not on a copy.
  auto& s = noeud.get_ref<std::string&>();
  return MotDePasse::prendre(s);
}

}  // namespace

// An array must hold exactly four values in the order of `noms`; an object may hold others, which
// are ignored. Missing members are reported before wrong types.
Resultat<DemandeMesure> lire_demande_mesure(Json& v) {
  static constexpr std::array<std::string_view, 4> noms = {"fournisseur", "hote", "adresse", "motDePasse"};
  std::array<Json*, 4> membres{};
  if (v.is_array()) {
    if (v.size() != 4) return std::unexpected(std::string("quatre textes sont attendus"));
    for (std::size_t i = 0; i < 4; ++i) membres[i] = &v[i];
  } else if (v.is_object()) {
    for (std::size_t i = 0; i < 4; ++i) {
      auto it = v.find(std::string(noms[i]));
      if (it == v.end()) return std::unexpected(fmt::format("missing field `{}`", noms[i]));
      membres[i] = &*it;
    }
  } else {
    return std::unexpected(std::string("un objet est attendu"));
  }
  // Taken before the other types are checked, so the node's password is already overwritten if one
  // of them is refused. Its own error is reported after theirs.
  auto mdp = prendre_texte(*membres[3]);
  for (std::size_t i = 0; i < 3; ++i)
    if (!membres[i]->is_string()) return std::unexpected(fmt::format("`{}` doit être un texte", noms[i]));
  if (!mdp) return std::unexpected(fmt::format("`motDePasse` doit être un texte"));
  return DemandeMesure{membres[0]->get<std::string>(), membres[1]->get<std::string>(), membres[2]->get<std::string>(),
                       std::move(*mdp)};
}

// ---- The measurement ------------------------------------------------------------

namespace {

struct Adresses {
  addrinfo* liste = nullptr;
  ~Adresses() {
    if (liste) ::freeaddrinfo(liste);
  }
};

// A TCP connection to one address within `delai`, or -1.
int connecter(const addrinfo& a, std::chrono::milliseconds delai) {
  // Non-blocking, so that poll() and not the system's own connect time-out bounds the wait.
  // Blocking mode comes back before the return, as the time-outs set by regler_delais() act on
  // blocking calls.
  int fd = ::socket(a.ai_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return -1;
  if (::connect(fd, a.ai_addr, a.ai_addrlen) != 0) {
    if (errno != EINPROGRESS) {
      ::close(fd);
      return -1;
    }
    pollfd p{fd, POLLOUT, 0};
    int n;
    do n = ::poll(&p, 1, static_cast<int>(delai.count()));
    while (n < 0 && errno == EINTR);
    int err = 0;
    socklen_t l = sizeof err;
    // The socket turns writable on failure as well as on success, so SO_ERROR decides; n is 0 when
    // the delay ran out.
    if (n <= 0 || ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &l) != 0 || err != 0) {
      ::close(fd);
      return -1;
    }
  }
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  return fd;
}

bool regler_delais(int fd, std::chrono::milliseconds d) {
  timeval tv{};
  // 1500 ms becomes 1 s and 500000 microseconds. A zero duration would mean no time-out at all to
  // the socket.
  tv.tv_sec = static_cast<time_t>(d.count() / 1000);
  tv.tv_usec = static_cast<suseconds_t>((d.count() % 1000) * 1000);
  return ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv) == 0 &&
         ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv) == 0;
}

struct MoisCourant {
  int annee, mois;
};
// localtime_r() need not read the time zone again, hence tzset() first. The tm fields count years
// from 1900 and months from 0.
MoisCourant mois_courant() {
  ::tzset();
  std::time_t t = std::time(nullptr);
  std::tm tm{};
  ::localtime_r(&t, &tm);
  return {tm.tm_year + 1900, tm.tm_mon + 1};
}

// Steps 8 to 17: the connection and the probe.
IssueSonde connecter_et_sonder(const BoiteAdmise& boite, const MotDePasse& mdp, MoisCourant mc) {
  const auto& r = reglages_mesure();
  addrinfo indices{};
  indices.ai_family = AF_UNSPEC;
  indices.ai_socktype = SOCK_STREAM;
  indices.ai_protocol = IPPROTO_TCP;
  Adresses adresses;
  auto port = fmt::format("{}", boite.port);
  if (::getaddrinfo(boite.hote.c_str(), port.c_str(), &indices, &adresses.liste) != 0)
    return erreur_injoignable(boite.hote);
  // Every address is judged before the first connection, and one refused address rejects the host
  // even if the others are public. The connections below use this same list, so no second name
  // lookup can bring in an unjudged address.
  for (const addrinfo* a = adresses.liste; a; a = a->ai_next)
    if (adresse_interdite(a->ai_addr)) return erreur_adresse_privee();
  if (!adresses.liste) return erreur_injoignable(boite.hote);
  if (!mail::configuration_tls()) return erreur_generique();
  int fd = -1;
  std::size_t essais = 0;
  // Tries the addresses in the list's order until one connects, and no more than four: of six
  // addresses, the last two are left out.
  for (const addrinfo* a = adresses.liste; a && essais < CONNEXIONS_MAX_MESURE && fd < 0; a = a->ai_next, ++essais)
    fd = connecter(*a, r.connexion);
  if (fd < 0) return erreur_injoignable(boite.hote);
  // The second descriptor names the same socket, so a shutdown() or a new time-out through it also
  // acts on the one given to TLS. Failing to set the time-outs takes the same exit as a failed
  // duplication.
  int double_fd = regler_delais(fd, r.echanges) ? ::fcntl(fd, F_DUPFD_CLOEXEC, 0) : -1;
  if (double_fd < 0) {
    ::shutdown(fd, SHUT_RDWR);
    ::close(fd);
    return erreur_injoignable(boite.hote);
  }
  auto flux = mail::etablir_tls(fd, boite.hote);  // closes fd on failure
  if (!flux) {
    ::shutdown(double_fd, SHUT_RDWR);
    ::close(double_fd);
    const auto& e = flux.error();
    using Etape = mail::EchecLiaison::Etape;
    // Local set-up failures say nothing about the server and stay generic. Further down, the
    // certificate test precedes the TLS test, so a failure matching both gets the certificate
    // message.
    if (e.etape == Etape::configuration || e.etape == Etape::client) return erreur_generique();
    if (e.etape == Etape::nom) return refus_requete(PHRASE_SERVEUR_NON_ADMIS);
    if (mail::est_erreur_certificat(e)) return erreur_certificat_invalide(boite.hote);
    if (mail::est_erreur_tls(e)) return erreur_reponse_inattendue(boite.hote);
    return erreur_injoignable(boite.hote);
  }
  // Shared by the stream and the control, so that a deadline set through the control stops reads
  // in the stream.
  auto echeance = std::make_shared<EcheanceMesure>(horloge_systeme());
  imap::Session session(std::make_unique<FluxEcheance>(std::move(*flux), echeance), double_fd);
  ControleConnexion controle{echeance, &session, r.echanges};
  ParametresSonde p{boite.hote, boite.adresse, boite.gmail, mc.annee, mc.mois, r.budget};
  return sonder_ancienne_boite(session, controle, p, mdp);
}

}  // namespace

// Runs the checks that need no network first, then takes the memory's mutex twice, before and
// after the probe. It is free during the probe, so the account can be forgotten meanwhile; the
// count read beforehand then keeps the second block from recording.
Resultat<MesureBoite> mesurer_ancienne_boite(DemandeMesure demande) {
  auto table = acceder_table_fournisseurs();
  if (!table) return std::unexpected(table.error());
  auto boite = admettre_adresse_serveur(**table, demande.fournisseur, demande.hote, demande.adresse);
  if (!boite) return std::unexpected(boite.error());
  if (auto v = verifier_mot_de_passe(demande.motDePasse.vue()); !v) return std::unexpected(v.error());
  auto memoire = memoire_anciens_mails();
  if (!memoire) return std::unexpected(memoire.error());
  auto& m = **memoire;
  auto mc = mois_courant();
  CleMemoire source{}, essai{};
  std::uint64_t effacements = 0;
  {
    std::lock_guard l(m.verrou());
    auto s = m.cle_source(boite->hote, boite->adresse);
    if (!s) return std::unexpected(s.error());
    auto e = m.cle_essai(boite->hote, boite->adresse, demande.motDePasse);
    if (!e) return std::unexpected(e.error());
    source = *s;
    essai = *e;
    // Asked before the measurement lock is tried, so a refused password or a waiting mailbox gets
    // its own answer even while another measurement runs.
    auto c = m.controler_avant_mesure(source, essai, boite->hote);
    if (!c) return std::unexpected(c.error());
    effacements = *c;
  }
  auto verification = prendre_verification();
  if (!verification) return std::unexpected(verification.error());
  auto issue = connecter_et_sonder(*boite, demande.motDePasse, mc);
  {
    std::lock_guard l(m.verrou());
    // Read after the probe, so the refusal and retention periods run from the outcome and not from
    // the request.
    auto maintenant = m.horloge().monotone();
    // Both kinds of refusal count towards the wait. An outcome held as text, such as an
    // unreachable host, records nothing.
    if (std::holds_alternative<RefusMesure>(issue))
      m.memoire_refus(source, essai, effacements, maintenant);
    else if (auto* mesure = std::get_if<MesureBoite>(&issue))
      m.retenir_mesure(source, essai, *mesure, effacements, maintenant);
  }
  // Moved out only now, after retenir_mesure() has had its use of it. The caller gets the
  // measurement even when the memory declined to keep it.
  if (auto* mesure = std::get_if<MesureBoite>(&issue)) return std::move(*mesure);
  if (auto* refus = std::get_if<RefusMesure>(&issue))
    return std::unexpected(*refus == RefusMesure::MotDePasseRefuse ? erreur_mot_de_passe_refuse(boite->hote)
                                                                   : erreur_mot_de_passe_application(boite->nom));
  return std::unexpected(std::get<std::string>(issue));
}

}  // namespace velto::anciens_mails
