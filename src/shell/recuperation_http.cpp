// The interface's fetch operations over the shared client's transfers: the
// scope checked at every hop, the cookie jar written after each.
#include "shell/recuperation_http.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include "commun/chemins.hpp"
#include "commun/fichiers.hpp"
#include "commun/texte.hpp"
#include "configuration/permissions.hpp"
#include "services/reseau.hpp"

namespace velto::shell {

namespace fs = std::filesystem;

// State of one request, shared between the map and a running envoyer so that annuler can drop the
// entry during a transfer. verrou_ guards envoyee and corps; annulee is atomic because the
// transfer reads it without the lock.
struct ClientHttpInterface::Etat {
  RequeteHttp requete;
  std::atomic<bool> annulee{false};
  bool envoyee = false;
  std::optional<std::string> corps;
};

namespace {

// Keeps the headers of the last response (a status line starts those of a new
// one: redirect, 1xx), names in lower case.
void garder_entete(std::vector<std::pair<std::string, std::string>>& entetes, std::string_view l) {
  if (l.starts_with("HTTP/")) entetes.clear();
  while (!l.empty() && (l.back() == '\n' || l.back() == '\r')) l.remove_suffix(1);
  auto dp = l.find(':');
  // Drops the status line, the blank line that ends the headers and lines with an empty name.
  if (dp != std::string_view::npos && dp > 0) {
    entetes.emplace_back(minuscules_ascii(l.substr(0, dp)), std::string(rogner_octets(l.substr(dp + 1), " \t")));
  }
}

}  // namespace

ClientHttpInterface::ClientHttpInterface(fs::path fichier_cookies) : cookies_(std::move(fichier_cookies)) {
  // The jar is created private before the library ever writes it.
  if (cookies_.has_parent_path()) {
    (void)creer_dossier_prive(cookies_.parent_path());
  }
  // The mode passed to open applies only to a new file, so fchmod also narrows one that already
  // exists. O_NOFOLLOW refuses a symbolic link under that name.
  int fd = ::open(cookies_.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd >= 0) {
    ::fchmod(fd, 0600);
    ::close(fd);
  }
  jarre_ = std::make_unique<services::CookiesPartages>(cookies_);
}

ClientHttpInterface::~ClientHttpInterface() = default;

// Validates and stores the request but sends nothing. The id stays valid until lire_corps or
// annuler removes it, so after a failed envoyer the entry remains until annuler is called.
Resultat<std::uint64_t> ClientHttpInterface::preparer(RequeteHttp requete) {
  auto a = configuration::permissions::verifier_adresse_recuperation(requete.adresse);
  if (!a) return std::unexpected(a.error());
  requete.methode = requete.methode.empty() ? "GET" : requete.methode;
  if (!services::est_jeton_http(requete.methode)) return std::unexpected(fmt::format("Méthode invalide : {}", requete.methode));
  // A line break in a value would start a further header line in the request, so it is refused
  // here.
  for (const auto& [n, v] : requete.entetes)
    if (!services::est_jeton_http(n) || contient_fin_de_ligne(v)) return std::unexpected(fmt::format("En-tête invalide : {}", n));
  auto e = std::make_shared<Etat>();
  e->requete = std::move(requete);
  std::lock_guard l(verrou_);
  auto id = prochain_++;
  requetes_[id] = std::move(e);
  return id;
}

// Sends a prepared request once; a second call with the same id is refused. The lock is held only
// to look up the entry and later to store the body, so annuler can get in while the transfer runs.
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
  // sauts counts the redirects already followed: ten are allowed, the eleventh is an error.
  for (int sauts = 0;; ++sauts) {
    // Repeated on every turn because after a redirect the address comes from the server, not from
    // the caller.
    auto adresse = configuration::permissions::verifier_adresse_recuperation(req.adresse);
    if (!adresse) return std::unexpected(adresse.error());
    // Fresh on every turn, so headers and body of a redirect reply do not reach the final answer.
    std::vector<std::pair<std::string, std::string>> entetes;
    std::string corps;
    services::Transfert t{.adresse = adresse->pour_envoi(),  // what was checked is what is sent
                          .methode = req.methode,
                          .corps = req.corps ? std::optional<std::string_view>(*req.corps) : std::nullopt,
                          .confiance = services::ConfianceTransfert::IntegreesEtBibliotheque,
                          .delai_connexion = std::chrono::milliseconds(req.delai_connexion_ms.value_or(20000)),
                          .sans_donnees_s = 120,
                          .chemin_tel_quel = true,
                          .decompresser = true,
                          .cookies = jarre_.get(),
                          .recevoir = [&](std::string_view morceau) {
                            corps.append(morceau);
                            return true;
                          },
                          .ligne_entete = [&](std::string_view l) { garder_entete(entetes, l); },
                          .annulee = &e->annulee};
    for (const auto& [n, v] : req.entetes) t.entetes.push_back(fmt::format("{}: {}", n, v));
    auto r = services::transferer(t);
    // Comes before any look at the outcome, so cookies set by a redirect or before a failure are
    // kept as well.
    jarre_->ecrire();
    // Tested first because a cancelled transfer may also come back as an error, which would read
    // as a connection failure.
    if (e->annulee) return std::unexpected(std::string("Requête annulée."));
    if (!r && r.error().genre == services::EchecTransfert::Genre::Demarrage)
      return std::unexpected(std::string("Connexion impossible."));
    if (!r) return std::unexpected(fmt::format("Connexion impossible : {}", r.error().texte));
    const long statut = r->statut;
    bool est_redirection = statut == 301 || statut == 302 || statut == 303 || statut == 307 || statut == 308;
    if (est_redirection && !r->redirection.empty()) {
      if (sauts >= 10) return std::unexpected(std::string("Trop de redirections."));
      req.adresse = r->redirection;
      // 303 always continues as GET without a body, 301 and 302 do so only for POST; 307 and 308
      // repeat method and body unchanged.
      if (statut == 303 || ((statut == 301 || statut == 302) && req.methode == "POST")) {
        req.methode = "GET";
        req.corps.reset();
      }
      continue;
    }
    std::lock_guard l(verrou_);
    e->corps = std::move(corps);
    // The address is that of the last hop, which differs from the requested one after a redirect.
    return ReponseHttp{statut, std::move(entetes), std::move(t.adresse)};
  }
}

// Hands the body out once and forgets the request. Before envoyer has finished there is no body,
// so the call fails but leaves the entry in place.
Resultat<std::string> ClientHttpInterface::lire_corps(std::uint64_t id) {
  std::lock_guard l(verrou_);
  auto it = requetes_.find(id);
  if (it == requetes_.end() || !it->second->corps) return std::unexpected(std::string("Requête inconnue."));
  std::string corps = std::move(*it->second->corps);
  requetes_.erase(it);
  return corps;
}

// An envoyer in progress keeps its own reference to the state, so erasing the entry is harmless
// and the flag still reaches the transfer. Unknown ids are ignored.
void ClientHttpInterface::annuler(std::uint64_t id) {
  std::lock_guard l(verrou_);
  auto it = requetes_.find(id);
  if (it == requetes_.end()) return;
  it->second->annulee = true;
  requetes_.erase(it);
}

void ClientHttpInterface::annuler_corps(std::uint64_t id) { annuler(id); }

ClientHttpInterface* client_http_interface() {
  // Built on the first call, thread-safe as a function-local static, and never destroyed. If
  // dossier_donnees fails then, null is kept for the life of the process, so callers must test for
  // it.
  static ClientHttpInterface* c = [] () -> ClientHttpInterface* {
    auto d = dossier_donnees();
    if (!d) return nullptr;
    return new ClientHttpInterface(*d / ".cookies");
  }();
  return c;
}

}  // namespace velto::shell
