#include "shell/recuperation_http.hpp"

#include <curl/curl.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include "commun/chemins.hpp"
#include "commun/curl_descripteurs.hpp"
#include "commun/fichiers.hpp"
#include "commun/racines.hpp"
#include "commun/texte.hpp"
#include "configuration/permissions.hpp"
#include "services/reseau.hpp"
#include "services/reseau_echecs.hpp"

namespace velto::shell {

namespace fs = std::filesystem;

struct ClientHttpInterface::Etat {
  RequeteHttp requete;
  std::atomic<bool> annulee{false};
  bool envoyee = false;
  std::optional<std::string> corps;
};

namespace {

struct Collecte {
  std::vector<std::pair<std::string, std::string>> entetes;
  std::string corps;
  std::atomic<bool>* annulee;
};

size_t recevoir_entete(char* p, size_t t, size_t n, void* u) {
  auto* c = static_cast<Collecte*>(u);
  std::string_view l(p, t * n);
  // A status line starts the headers of a new response (redirect, 1xx).
  if (l.starts_with("HTTP/")) c->entetes.clear();
  while (!l.empty() && (l.back() == '\n' || l.back() == '\r')) l.remove_suffix(1);
  auto dp = l.find(':');
  if (dp != std::string_view::npos && dp > 0) {
    c->entetes.emplace_back(minuscules_ascii(l.substr(0, dp)), std::string(rogner_octets(l.substr(dp + 1), " \t")));
  }
  return t * n;
}

size_t recevoir_corps(char* p, size_t t, size_t n, void* u) {
  static_cast<Collecte*>(u)->corps.append(p, t * n);
  return t * n;
}

int progres(void* u, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  return static_cast<Collecte*>(u)->annulee->load() ? 1 : 0;
}

}  // namespace

void verrouiller_partage(void*, int donnee, int, void* u) {
  static_cast<ClientHttpInterface*>(u)->verrou_partage_[donnee % 4].lock();
}
void deverrouiller_partage(void*, int donnee, void* u) {
  static_cast<ClientHttpInterface*>(u)->verrou_partage_[donnee % 4].unlock();
}

ClientHttpInterface::ClientHttpInterface(fs::path fichier_cookies) : cookies_(std::move(fichier_cookies)) {
  // The jar is created private before the library ever writes it.
  if (cookies_.has_parent_path()) {
    (void)creer_dossier_prive(cookies_.parent_path());
  }
  int fd = ::open(cookies_.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd >= 0) {
    ::fchmod(fd, 0600);
    ::close(fd);
  }
  CURLSH* sh = curl_share_init();
  curl_share_setopt(sh, CURLSHOPT_SHARE, CURL_LOCK_DATA_COOKIE);
  curl_share_setopt(sh, CURLSHOPT_LOCKFUNC, verrouiller_partage);
  curl_share_setopt(sh, CURLSHOPT_UNLOCKFUNC, deverrouiller_partage);
  curl_share_setopt(sh, CURLSHOPT_USERDATA, this);
  partage_ = sh;
  CURL* g = curl_easy_init();
  curl_easy_setopt(g, CURLOPT_SHARE, sh);
  curl_easy_setopt(g, CURLOPT_COOKIEFILE, cookies_.c_str());
  curl_easy_setopt(g, CURLOPT_COOKIEJAR, cookies_.c_str());
  curl_easy_setopt(g, CURLOPT_COOKIELIST, "RELOAD");
  gardien_ = g;
}

ClientHttpInterface::~ClientHttpInterface() {
  {
    std::lock_guard l(verrou_jar_);
    curl_easy_setopt(static_cast<CURL*>(gardien_), CURLOPT_COOKIELIST, "FLUSH");
  }
  curl_easy_setopt(static_cast<CURL*>(gardien_), CURLOPT_COOKIEJAR, nullptr);
  curl_easy_cleanup(static_cast<CURL*>(gardien_));
  curl_share_cleanup(static_cast<CURLSH*>(partage_));
}

Resultat<std::uint64_t> ClientHttpInterface::preparer(RequeteHttp requete) {
  auto a = configuration::permissions::verifier_adresse_recuperation(requete.adresse);
  if (!a) return std::unexpected(a.error());
  requete.methode = requete.methode.empty() ? "GET" : requete.methode;
  if (!services::est_jeton_http(requete.methode)) return std::unexpected(fmt::format("Méthode invalide : {}", requete.methode));
  for (const auto& [n, v] : requete.entetes)
    if (!services::est_jeton_http(n) || contient_fin_de_ligne(v)) return std::unexpected(fmt::format("En-tête invalide : {}", n));
  auto e = std::make_shared<Etat>();
  e->requete = std::move(requete);
  std::lock_guard l(verrou_);
  auto id = prochain_++;
  requetes_[id] = std::move(e);
  return id;
}

Resultat<ReponseHttp> ClientHttpInterface::envoyer(std::uint64_t id) {
  std::shared_ptr<Etat> e;
  {
    std::lock_guard l(verrou_);
    auto it = requetes_.find(id);
    if (it == requetes_.end() || it->second->envoyee) return std::unexpected(std::string("Requête inconnue."));
    e = it->second;
    e->envoyee = true;
  }
  RequeteHttp req = e->requete;
  auto racines = racines_integrees_pem();
  for (int sauts = 0;; ++sauts) {
    auto adresse = configuration::permissions::verifier_adresse_recuperation(req.adresse);
    if (!adresse) return std::unexpected(adresse.error());
    const std::string envoyee = adresse->pour_envoi();  // what was checked is what is sent
    CURL* h = curl_easy_init();
    if (!h) return std::unexpected(std::string("Connexion impossible."));
    Collecte c{{}, {}, &e->annulee};
    curl_slist* entetes = nullptr;
    for (const auto& [n, v] : req.entetes) entetes = curl_slist_append(entetes, fmt::format("{}: {}", n, v).c_str());
    preparer_poignee(h, {.racines = {.pem = racines, .fichier_de_libcurl = true},
                         .delai_connexion_ms = long(req.delai_connexion_ms.value_or(20000)),
                         .sans_donnees_s = 120});
    curl_easy_setopt(h, CURLOPT_URL, envoyee.c_str());
    curl_easy_setopt(h, CURLOPT_PATH_AS_IS, 1L);
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "https");
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(h, CURLOPT_SHARE, static_cast<CURLSH*>(partage_));
    curl_easy_setopt(h, CURLOPT_COOKIEFILE, "");  // cookie engine on, jar shared
    curl_easy_setopt(h, CURLOPT_ACCEPT_ENCODING, "");
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, entetes);
    curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, req.methode.c_str());
    if (req.methode == "HEAD") curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
    if (req.corps) {
      curl_easy_setopt(h, CURLOPT_POSTFIELDS, req.corps->data());
      curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(req.corps->size()));
    }
    curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, recevoir_entete);
    curl_easy_setopt(h, CURLOPT_HEADERDATA, &c);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, recevoir_corps);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &c);
    curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, progres);
    curl_easy_setopt(h, CURLOPT_XFERINFODATA, &c);
    CURLcode rc = curl_easy_perform(h);
    long statut = 0;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &statut);
    char* suivante = nullptr;
    curl_easy_getinfo(h, CURLINFO_REDIRECT_URL, &suivante);
    std::string redirection = suivante ? suivante : "";
    const std::string echec = rc != CURLE_OK ? services::texte_echec_curl(h, rc) : std::string();
    curl_easy_cleanup(h);
    curl_slist_free_all(entetes);
    {
      std::lock_guard l(verrou_jar_);
      curl_easy_setopt(static_cast<CURL*>(gardien_), CURLOPT_COOKIELIST, "FLUSH");
    }
    if (e->annulee) return std::unexpected(std::string("Requête annulée."));
    if (rc != CURLE_OK) return std::unexpected(fmt::format("Connexion impossible : {}", echec));
    bool est_redirection = statut == 301 || statut == 302 || statut == 303 || statut == 307 || statut == 308;
    if (est_redirection && !redirection.empty()) {
      if (sauts >= 10) return std::unexpected(std::string("Trop de redirections."));
      req.adresse = redirection;
      if (statut == 303 || ((statut == 301 || statut == 302) && req.methode == "POST")) {
        req.methode = "GET";
        req.corps.reset();
      }
      continue;
    }
    std::lock_guard l(verrou_);
    e->corps = std::move(c.corps);
    return ReponseHttp{statut, std::move(c.entetes), envoyee};
  }
}

Resultat<std::string> ClientHttpInterface::lire_corps(std::uint64_t id) {
  std::lock_guard l(verrou_);
  auto it = requetes_.find(id);
  if (it == requetes_.end() || !it->second->corps) return std::unexpected(std::string("Requête inconnue."));
  std::string corps = std::move(*it->second->corps);
  requetes_.erase(it);
  return corps;
}

void ClientHttpInterface::annuler(std::uint64_t id) {
  std::lock_guard l(verrou_);
  auto it = requetes_.find(id);
  if (it == requetes_.end()) return;
  it->second->annulee = true;
  requetes_.erase(it);
}

void ClientHttpInterface::annuler_corps(std::uint64_t id) { annuler(id); }

ClientHttpInterface* client_http_interface() {
  static ClientHttpInterface* c = [] () -> ClientHttpInterface* {
    auto d = dossier_donnees();
    if (!d) return nullptr;
    return new ClientHttpInterface(*d / ".cookies");
  }();
  return c;
}

}  // namespace velto::shell
