// The offline folders' WebDAV client over its own libcurl client.
#include "hors_connexion/dav.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <mutex>

#include <curl/curl.h>
#include <fmt/format.h>

#include "commun/crypto.hpp"
#include "commun/curl_descripteurs.hpp"
#include "commun/texte.hpp"
#include "commun/textes_systeme.hpp"
#include "commun/utf8.hpp"
#include "comptes/credentials.hpp"
#include "configuration/contexte.hpp"
#include "hors_connexion/journal.hpp"
#include "services/reseau.hpp"
#include "services/reseau_echecs.hpp"
#include "webdav/chemins.hpp"

namespace velto::hors_connexion {

namespace {

using G = ErreurDav::Genre;

// ---------------------------------------------------------------------------
// The libcurl exchange.

struct Transfert {
  const RequeteDav* requete = nullptr;
  ReponseDav* reponse = nullptr;
  int fd = -1;
  std::uint64_t debut = 0;  // of the body in the file
  PositionCorps corps;
  bool coupe_par_puits = false;
  int erreur_lecture = 0;
};

std::size_t recevoir(char* p, std::size_t t, std::size_t n, void* u) {
  auto* x = static_cast<Transfert*>(u);
  const std::string_view morceau(p, t * n);
  if (x->requete->puits) {
    if (!x->requete->puits(morceau)) {
      x->coupe_par_puits = true;
      return 0;
    }
  } else {
    x->reponse->corps.append(morceau);
  }
  return t * n;
}

std::size_t fournir(char* p, std::size_t t, std::size_t n, void* u) {
  auto* x = static_cast<Transfert*>(u);
  std::size_t voulu = std::min<std::uint64_t>(t * n, x->corps.longueur - x->corps.lu);
  if (voulu == 0) return 0;
  for (;;) {
    ssize_t lu = ::pread(x->fd, p, voulu, off_t(x->debut + x->corps.lu));
    if (lu < 0 && errno == EINTR) continue;
    if (lu <= 0) {
      x->erreur_lecture = lu < 0 ? errno : EIO;
      return CURL_READFUNC_ABORT;
    }
    x->corps.lu += std::uint64_t(lu);
    return std::size_t(lu);
  }
}

class EchangeurCurl final : public Echangeur {
 public:
  EchangeurCurl(std::shared_ptr<services::ClientHttp> client, std::string agent)
      : client_(std::move(client)), agent_(std::move(agent)) {}

  webdav::ResultatEchange echanger(const RequeteDav& rq) const override {
    if (!services::est_jeton_http(rq.methode)) return webdav::echec_transfert("méthode invalide");
    bool autorise = false;
    for (const auto& [nom, valeur] : rq.entetes) {
      if (!services::est_jeton_http(nom)) return webdav::echec_transfert(fmt::format("nom d’en-tête invalide « {} »", utf8_avec_remplacement(nom)));
      if (!services::est_valeur_entete_http(valeur))
        return webdav::echec_transfert(fmt::format("valeur d’en-tête invalide pour « {} »", nom));
      if (minuscules_ascii(nom) == "authorization") autorise = true;
    }
    // Credentials go only to a host of the trusted-host rule, and to the very
    // host libcurl then connects to.
    auto analysee = autorise ? services::hote_autorise(rq.url) : services::analyser_url(rq.url);
    if (!analysee) return webdav::echec_transfert(analysee.error());
    std::unique_ptr<CURLU, void (*)(CURLU*)> cu(curl_url(), curl_url_cleanup);
    if (!cu || curl_url_set(cu.get(), CURLUPART_URL, rq.url.c_str(), CURLU_PATH_AS_IS) != CURLUE_OK)
      return webdav::echec_transfert("adresse refusée par la bibliothèque HTTP");
    char* hote = nullptr;
    const bool meme_hote = curl_url_get(cu.get(), CURLUPART_HOST, &hote, 0) == CURLUE_OK && hote &&
                           minuscules_ascii(hote) == analysee->hote.value_or("");
    curl_free(hote);
    if (!meme_hote) return webdav::echec_transfert("adresse comprise autrement par la bibliothèque HTTP");

    std::unique_ptr<CURL, void (*)(CURL*)> h(curl_easy_init(), curl_easy_cleanup);
    if (!h) return webdav::echec_transfert("curl_easy_init a échoué");
    CURL* e = h.get();
    services::VeilleHttp veille;
    client_->preparer(e, veille);
    curl_easy_setopt(e, CURLOPT_ACCEPT_ENCODING, nullptr);  // bodies stay as the server sent them
    curl_easy_setopt(e, CURLOPT_USERAGENT, agent_.c_str());
    curl_easy_setopt(e, CURLOPT_CURLU, cu.get());
    ReponseDav reponse;
    Transfert x{.requete = &rq, .reponse = &reponse};
    curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, recevoir);
    curl_easy_setopt(e, CURLOPT_WRITEDATA, &x);
    if (rq.delai.count() > 0) curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, long(rq.delai.count()));

    ListeCurl entetes;
    for (const auto& [nom, valeur] : rq.entetes)
      if (!entetes.ajouter(valeur.empty() ? nom + ";" : nom + ": " + valeur)) return webdav::echec_transfert("mémoire insuffisante");
    if (!entetes.ajouter("Expect:")) return webdav::echec_transfert("mémoire insuffisante");
    curl_easy_setopt(e, CURLOPT_HTTPHEADER, entetes.l);

    struct Fermeture {
      int fd;
      ~Fermeture() {
        if (fd >= 0) ::close(fd);
      }
    } fermeture{-1};
    if (rq.methode == "HEAD") {
      curl_easy_setopt(e, CURLOPT_NOBODY, 1L);
    } else if (rq.methode == "GET" && !rq.tranche && !rq.avec_corps && rq.corps.empty()) {
      curl_easy_setopt(e, CURLOPT_HTTPGET, 1L);
    } else {
      curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, rq.methode.c_str());
      if (rq.tranche) {
        x.fd = ::open(rq.tranche->chemin.c_str(), O_RDONLY | O_CLOEXEC);
        if (x.fd < 0) return webdav::echec_transfert(fmt::format("{} : {}", rq.tranche->chemin.string(), texte_systeme(errno)));
        fermeture.fd = x.fd;
        x.debut = rq.tranche->debut;
        x.corps.longueur = rq.tranche->longueur;
        envoyer_par_lecture(e, fournir, &x, x.corps);
      } else if (rq.avec_corps || !rq.corps.empty()) {
        curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(rq.corps.size()));
        curl_easy_setopt(e, CURLOPT_POSTFIELDS, rq.corps.data());
      }
    }
    const CURLcode rc = curl_easy_perform(e);
    // A streamed body cut under its stated length is answered as it came, so
    // that the caller's length check names it.
    const bool coupe_sous_longueur = rc == CURLE_PARTIAL_FILE && rq.puits && !x.coupe_par_puits;
    if (rc != CURLE_OK && !coupe_sous_longueur) {
      if (x.erreur_lecture) return webdav::echec_transfert(fmt::format("lecture du fichier : {}", texte_systeme(x.erreur_lecture)));
      if (x.coupe_par_puits) return webdav::echec_transfert("réception arrêtée");
      if (veille.expiree) return webdav::echec_transfert(fmt::format("aucune donnée depuis {} s", services::DELAI_SANS_DONNEES_S));
      return webdav::echec_transfert(services::texte_echec_curl(e, rc));
    }
    curl_easy_getinfo(e, CURLINFO_RESPONSE_CODE, &reponse.statut);
    curl_header* prec = nullptr;
    while (curl_header* t = curl_easy_nextheader(e, CURLH_HEADER, -1, prec)) {
      std::string_view valeur = t->value ? t->value : "";
      while (!valeur.empty() && (valeur.back() == '\r' || valeur.back() == '\n')) valeur.remove_suffix(1);
      reponse.entetes.emplace_back(minuscules_ascii(t->name), std::string(valeur));
      prec = t;
    }
    return reponse;
  }

 private:
  std::shared_ptr<services::ClientHttp> client_;
  std::string agent_;
};

std::mutex verrou_fabrique;
std::function<Resultat<std::shared_ptr<const Echangeur>>()> fabrique_essais;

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

Resultat<std::shared_ptr<const Echangeur>> construire_echangeur(std::string agent) {
  auto c = services::ClientHttp::construire();
  if (!c) return std::unexpected(c.error());
  std::shared_ptr<services::ClientHttp> client(*c, services::ClientHttp::liberer);
  return std::make_shared<const EchangeurCurl>(std::move(client), std::move(agent));
}

void remplacer_fabrique_echangeur(std::function<Resultat<std::shared_ptr<const Echangeur>>()> fabrique) {
  std::lock_guard v(verrou_fabrique);
  fabrique_essais = std::move(fabrique);
  auto& cache = CLIENT_HORS_CONNEXION();
  std::lock_guard w(cache.verrou);
  cache.cle.reset();
  cache.client.reset();
  cache.prechauffe.reset();
}

Resultat<ContexteDav> client_hors_connexion(std::string_view serveur, std::string_view utilisateur,
                                            std::string_view autorisation, std::string_view compte_utilisateur) {
  const std::string s(webdav::rogner_barres_finales(rogner_ascii(serveur)));
  if (auto r = services::hote_autorise(s + "/"); !r) return std::unexpected(r.error());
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
    if (!client) return std::unexpected(client.error());
    cache.cle = cle;
    cache.client = std::move(*client);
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
  for (auto seg : decouper(chemin, '/'))
    if (!seg.empty()) r += "/" + encoder_chemin(seg);
  return r;
}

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

std::string joindre_chemin(std::string_view parent, std::string_view nom) {
  parent = webdav::rogner_barres_finales(parent);
  if (nom.empty()) return parent.empty() ? std::string("/") : std::string(parent);
  return fmt::format("{}/{}", parent, nom);
}

bool est_sous_chemin(std::string_view chemin, std::string_view parent) {
  return chemin.size() >= parent.size() + 2 && chemin.starts_with(parent) && chemin[parent.size()] == '/';
}

ErreurDav erreur_transport(std::string texte) { return ErreurDav{G::Transitoire, std::move(texte)}; }

ErreurDav erreur_transport(const EchecEchange& e) { return erreur_transport(e.texte); }

ErreurDav erreur_du_statut(const ContexteDav& c, long statut) {
  switch (statut) {
    case 401:
      comptes::marquer_compte_refuse(c.serveur, c.compte_utilisateur);
      return {G::Definitive, "Le Cloud refuse la connexion : reconnectez-vous à VeltoSuite."};
    case 403: return {G::Definitive, "Le Cloud refuse ce geste ici (dossier partagé en lecture seule ?)."};
    case 404:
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
  if (rep->statut != 207) return std::unexpected(erreur_du_statut(c, rep->statut));
  auto entrees = lire_multistatus(rep->corps);
  if (!entrees) return std::unexpected(erreur_transport(entrees.error()));
  return std::move(*entrees);
}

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
  if (etag) rq->entetes.emplace_back("If-Match", fmt::format("\"{}\"", *etag));
  auto rep = c.client->echanger(*rq);
  if (!rep) return std::unexpected(erreur_transport(rep.error()));
  if ((rep->statut >= 200 && rep->statut <= 299) || rep->statut == 404) return {};
  return std::unexpected(erreur_du_statut(c, rep->statut));
}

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
    ssize_t n = ::pread(fd, r.data() + lu, longueur - lu, off_t(debut + lu));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      int e = errno;
      ::close(fd);
      return echec(texte_systeme(e));
    }
    if (n == 0) break;
    lu += std::uint64_t(n);
  }
  ::close(fd);
  if (lu < longueur) return echec("le fichier a raccourci pendant l’envoi");
  return r;
}

}  // namespace velto::hors_connexion
