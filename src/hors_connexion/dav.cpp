// The offline folders' WebDAV client over the cloud's libcurl exchange, on a client of its own.
#include "hors_connexion/dav.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <mutex>

#include <fmt/format.h>

#include "commun/crypto.hpp"
#include "commun/texte.hpp"
#include "commun/textes_systeme.hpp"
#include "commun/utf8.hpp"
#include "comptes/credentials.hpp"
#include "configuration/contexte.hpp"
#include "hors_connexion/journal.hpp"
#include "services/reseau.hpp"
#include "webdav/chemins.hpp"
#include "webdav/poignees_curl.hpp"

namespace velto::hors_connexion {

namespace {

using G = ErreurDav::Genre;

std::mutex verrou_fabrique;
std::function<Resultat<std::shared_ptr<const Echangeur>>()> fabrique_essais;

// A single slot: a client, the digest of the credentials it was built for, and a flag shared with
// each context made from it. The three are replaced together under the lock.
struct CacheClient {
  std::mutex verrou;
  std::optional<std::string> cle;
  std::shared_ptr<const Echangeur> client;
  std::shared_ptr<std::atomic<bool>> prechauffe;
};

CacheClient& CLIENT_HORS_CONNEXION() {
  static CacheClient cache;
  return cache;
}

std::string agent_hors_connexion() {
  static const std::string agent = [] {
    auto c = configuration::generated_context();
    return fmt::format("{} {}{}", c.identite.nom_produit, c.identite.version, AGENT_HORS_CONNEXION_SUFFIXE);
  }();
  return agent;
}

}  // namespace

// The closure owns the HTTP client through the shared pointer, whose deleter is liberer, so the
// client lives for as long as the exchanger that prepares its requests with it.
Resultat<std::shared_ptr<const Echangeur>> construire_echangeur(std::string agent) {
  auto c = services::ClientHttp::construire();
  if (!c) return std::unexpected(c.error());
  std::shared_ptr<services::ClientHttp> client(*c, services::ClientHttp::liberer);
  return webdav::echangeur_curl(
      [client = std::move(client)](CURL* e, services::VeilleHttp& veille) { client->preparer(e, veille); },
      std::move(agent));
}

// The cached client is dropped along with the factory, otherwise the next call with the same
// credentials would still get one made by the former factory. Contexts already handed out keep
// their own reference and go on working.
void remplacer_fabrique_echangeur(std::function<Resultat<std::shared_ptr<const Echangeur>>()> fabrique) {
  std::lock_guard v(verrou_fabrique);
  fabrique_essais = std::move(fabrique);
  auto& cache = CLIENT_HORS_CONNEXION();
  std::lock_guard w(cache.verrou);
  cache.cle.reset();
  cache.client.reset();
  cache.prechauffe.reset();
}

// Checks the host, then reuses the cached client if the digest matches or builds another. The lock
// is held throughout, so two simultaneous calls with the same credentials build one client, not
// two.
Resultat<ContexteDav> client_hors_connexion(std::string_view serveur, std::string_view utilisateur,
                                            std::string_view autorisation, std::string_view compte_utilisateur) {
  const std::string s(webdav::rogner_barres_finales(rogner_ascii(serveur)));
  if (auto r = services::hote_autorise(s + "/"); !r) return std::unexpected(r.error());
  // The authorization is part of the digest, so a changed password brings a new client. The
  // account name is not: it only travels in the returned context, where a 401 answer uses it to
  // mark the account.
  const std::string cle = sha256_octets(fmt::format("{}\n{}\n{}", s, utilisateur, autorisation));
  auto& cache = CLIENT_HORS_CONNEXION();
  std::lock_guard v(cache.verrou);
  if (!cache.cle || *cache.cle != cle || !cache.client) {
    std::function<Resultat<std::shared_ptr<const Echangeur>>()> fabrique;
    {
      std::lock_guard w(verrou_fabrique);
      fabrique = fabrique_essais;
    }
    auto client = fabrique ? fabrique() : construire_echangeur(agent_hors_connexion());
    // A failed build leaves the slot as it was, and the next call tries again.
    if (!client) return std::unexpected(client.error());
    cache.cle = cle;
    cache.client = std::move(*client);
    // A new client gets a new flag; contexts of the former client keep the old one and cannot
    // alter this one.
    cache.prechauffe = std::make_shared<std::atomic<bool>>(false);
  }
  return ContexteDav{std::string(autorisation), s, std::string(utilisateur), std::string(compte_utilisateur),
                     cache.client, cache.prechauffe};
}

ResultatDav<RequeteDav> preparer_requete(const ContexteDav& c, std::string_view methode, std::string url) {
  if (!services::est_jeton_http(methode)) return std::unexpected(ErreurDav{G::Definitive, "Méthode refusée."});
  RequeteDav r;
  r.methode = std::string(methode);
  r.url = std::move(url);
  r.entetes = {{"Authorization", c.autorisation}, {"OCS-APIRequest", "true"}};
  return r;
}

// Works byte by byte on UTF-8, so "é" becomes "%C3%A9". A slash is encoded too, which is why paths
// must be split into segments first. The unsigned type keeps bytes above 0x7F positive, and so two
// hex digits long.
std::string encoder_chemin(std::string_view segment) {
  std::string r;
  for (unsigned char c : segment) {
    if (est_alnum_ascii(char(c)) || std::string_view("-_.~!*'()").find(char(c)) != std::string_view::npos)
      r += char(c);
    else
      r += fmt::format("%{:02X}", c);
  }
  return r;
}

std::string url_fichiers(const ContexteDav& c, std::string_view chemin) {
  std::string r = fmt::format("{}/remote.php/dav/files/{}", c.serveur, encoder_chemin(c.utilisateur));
  // Empty segments are skipped, so "/a//b/" and "a/b" give the same URL, and an empty path gives
  // the user's root.
  for (auto seg : decouper(chemin, '/'))
    if (!seg.empty()) r += "/" + encoder_chemin(seg);
  return r;
}

// Gives the one spelling of an absolute cloud path: "/Docs//2024/" becomes "/Docs/2024". Relative
// paths, paths with "." or "..", and the bare root give nothing.
std::optional<std::string> normaliser_distant(std::string_view texte) {
  if (!texte.starts_with('/')) return std::nullopt;
  std::string r;
  for (auto seg : decouper(texte, '/')) {
    if (seg.empty()) continue;
    if (seg == "." || seg == "..") return std::nullopt;
    r += '/';
    r += seg;
  }
  if (r.empty()) return std::nullopt;
  return r;
}

// If trimming leaves the parent empty, the name "a" gives "/a" and an empty name gives "/", never
// an empty path.
std::string joindre_chemin(std::string_view parent, std::string_view nom) {
  parent = webdav::rogner_barres_finales(parent);
  if (nom.empty()) return parent.empty() ? std::string("/") : std::string(parent);
  return fmt::format("{}/{}", parent, nom);
}

// Asks for a slash right after the parent and at least one character behind it: "a/b" is under
// "a", but "a", "a/" and "ab" are not. The size test comes first and keeps the index in range.
bool est_sous_chemin(std::string_view chemin, std::string_view parent) {
  return chemin.size() >= parent.size() + 2 && chemin.starts_with(parent) && chemin[parent.size()] == '/';
}

ErreurDav erreur_transport(std::string texte) { return ErreurDav{G::Transitoire, std::move(texte)}; }

ErreurDav erreur_transport(const EchecEchange& e) { return erreur_transport(e.texte); }

// Sorts a refused status into the kind that decides what the pass records. Absent and Precondition
// carry no text because message_erreur_cloud supplies theirs.
ErreurDav erreur_du_statut(const ContexteDav& c, long statut) {
  switch (statut) {
    case 401:
      // Besides giving the error, a 401 marks the account as refused, so this function must be
      // called once per answer and not merely to obtain a text.
      comptes::marquer_compte_refuse(c.serveur, c.compte_utilisateur);
      return {G::Definitive, "Le Cloud refuse la connexion : reconnectez-vous à VeltoSuite."};
    case 403: return {G::Definitive, "Le Cloud refuse ce geste ici (dossier partagé en lecture seule ?)."};
    case 404:
    // In WebDAV a 409 commonly means that the parent folder is missing, hence the same kind as
    // 404.
    case 409: return {G::Absent, ""};
    case 408:
    case 429:
    case 500:
    case 502:
    case 503:
    case 504: return {G::Transitoire, fmt::format("le serveur a répondu {}", statut)};
    case 412: return {G::Precondition, ""};
    case 423: return {G::Definitive, "Le fichier est verrouillé sur le Cloud (ouvert dans VeltoDocs ?)."};
    case 507: return {G::Definitive, "L’espace du Cloud est plein."};
    default: return {G::Definitive, fmt::format("Le Cloud a répondu {}.", statut)};
  }
}

std::string message_erreur_cloud(const ErreurDav& e) {
  switch (e.genre) {
    case G::Transitoire: return fmt::format("Cloud injoignable : {}", e.texte);
    case G::Precondition: return "Le fichier a changé sur le Cloud pendant l’envoi.";
    case G::Absent: return "L’élément n’existe plus sur le Cloud.";
    case G::Definitive:
    case G::Locale: break;
  }
  return e.texte;
}

ResultatDav<std::vector<EntreeMultistatus>> propfind(const ContexteDav& c, std::string_view chemin,
                                                     std::string_view profondeur) {
  auto rq = preparer_requete(c, "PROPFIND", url_fichiers(c, chemin));
  if (!rq) return std::unexpected(rq.error());
  rq->entetes.emplace_back("Depth", std::string(profondeur));
  rq->entetes.emplace_back("Content-Type", "application/xml; charset=utf-8");
  rq->corps = std::string(CORPS_PROPFIND);
  rq->delai = DELAI_PROPFIND;
  auto rep = c.client->echanger(*rq);
  if (!rep) return std::unexpected(erreur_transport(rep.error()));
  // Only 207 carries a multistatus body; even a plain 200 goes through the error table and ends as
  // Definitive.
  if (rep->statut != 207) return std::unexpected(erreur_du_statut(c, rep->statut));
  auto entrees = lire_multistatus(rep->corps);
  // An unreadable body counts as a transport failure, hence transient, and is never mistaken for
  // an empty folder.
  if (!entrees) return std::unexpected(erreur_transport(entrees.error()));
  return std::move(*entrees);
}

// Separates "not there", a success without a value, from "could not tell", an error. Depth 0 asks
// for the element alone, so the first entry is the one wanted.
ResultatDav<std::optional<EntreeMultistatus>> propfind_element(const ContexteDav& c, std::string_view chemin) {
  auto r = propfind(c, chemin, "0");
  if (!r) {
    if (r.error().genre == G::Absent) return std::nullopt;
    return std::unexpected(r.error());
  }
  if (r->empty()) return std::nullopt;
  return std::move(r->front());
}

ResultatDav<void> supprimer_distant(const ContexteDav& c, std::string_view chemin,
                                    const std::optional<std::string>& etag) {
  auto rq = preparer_requete(c, "DELETE", url_fichiers(c, chemin));
  if (!rq) return std::unexpected(rq.error());
  // With an etag the server deletes only that version; if the file has changed since, it answers
  // 412, which becomes Precondition. Without one the deletion is unconditional.
  if (etag) rq->entetes.emplace_back("If-Match", fmt::format("\"{}\"", *etag));
  auto rep = c.client->echanger(*rq);
  if (!rep) return std::unexpected(erreur_transport(rep.error()));
  // A 404 is a success here, since the element is already gone.
  if ((rep->statut >= 200 && rep->statut <= 299) || rep->statut == 404) return {};
  return std::unexpected(erreur_du_statut(c, rep->statut));
}

// Searches all the headers for "oc-etag" before trying "etag", whatever their order. The first
// match decides: if its value holds a byte outside tab and printable ASCII, the result is empty
// and no other header is tried.
std::optional<std::string> lire_oc_etag(const Entetes& entetes) {
  for (std::string_view nom : {"oc-etag", "etag"})
    for (const auto& [n, v] : entetes)
      if (minuscules_ascii(n) == nom) {
        for (unsigned char c : v)
          if (c != '\t' && (c < 0x20 || c > 0x7E)) return std::nullopt;
        return normaliser_etag(v);
      }
  return std::nullopt;
}

ResultatDav<std::string> lire_morceau_envoi(const std::filesystem::path& chemin, std::uint64_t debut,
                                            std::uint64_t longueur) {
  auto echec = [&](std::string_view pourquoi) {
    return std::unexpected(ErreurDav{G::Locale, fmt::format("Lecture impossible de « {} » : {}",
                                                             utf8_avec_remplacement(chemin.string()), pourquoi)});
  };
  int fd = ::open(chemin.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return echec(texte_systeme(errno));
  std::string r(longueur, '\0');
  std::uint64_t lu = 0;
  while (lu < longueur) {
    // pread may return fewer bytes than asked, so both the destination and the file offset advance
    // by what has been read so far.
    ssize_t n = ::pread(fd, r.data() + lu, longueur - lu, off_t(debut + lu));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // errno is saved first because close may overwrite it.
      int e = errno;
      ::close(fd);
      return echec(texte_systeme(e));
    }
    if (n == 0) break;
    lu += std::uint64_t(n);
  }
  ::close(fd);
  // A short chunk is refused rather than returned, as the caller counts on exactly the length it
  // asked for.
  if (lu < longueur) return echec("le fichier a raccourci pendant l’envoi");
  return r;
}

}  // namespace velto::hors_connexion
