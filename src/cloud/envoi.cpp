// Chunked uploads: the checks of a chunk and its PUT on the cloud's connections.
#include "cloud/envoi.hpp"

#include <chrono>
#include <memory>
#include <mutex>

#include <fmt/format.h>

#include "cloud/adresse.hpp"
#include "cloud/connexions.hpp"
#include "commun/runtime.hpp"
#include "commun/tampon_aligne.hpp"
#include "services/lecture_fichiers.hpp"
#include "services/registres.hpp"
#include "webdav/poignees_curl.hpp"

namespace velto::cloud {
namespace {

// The last chunk's buffer, kept a little while for the next chunk (its pages
// are already there), then let go so that nothing stays held at rest.
constexpr std::chrono::seconds GARDE_TAMPON{2};

// One spare chunk buffer shared by the upload commands, guarded by verrou. rendus counts the
// returns, so that a delayed release can tell whether another chunk has come back since it was
// planned.
struct TamponLibre {
  std::mutex verrou;
  TamponAligne tampon;
  std::uint64_t rendus = 0;
};

TamponLibre& tampon_libre() {
  // Never deleted, so a release timer that fires while the process is ending still finds a live
  // mutex.
  static auto* t = new TamponLibre;
  return *t;
}

TamponAligne prendre_tampon() {
  auto& t = tampon_libre();
  std::lock_guard v(t.verrou);
  // Leaves an empty buffer behind: a second upload running at the same moment gets that empty one,
  // so two chunks never share memory.
  return std::exchange(t.tampon, TamponAligne());
}

void rendre_tampon(TamponAligne tampon) {
  auto& t = tampon_libre();
  std::uint64_t rendu;
  {
    std::lock_guard v(t.verrou);
    // Only the larger buffer is kept; the other goes away with the parameter, once the lock has
    // been released.
    if (tampon.capacity() > t.tampon.capacity()) std::swap(t.tampon, tampon);
    rendu = ++t.rendus;
  }
  Runtime::partage().apres(GARDE_TAMPON, [rendu] {
    auto& t = tampon_libre();
    // Declared before the lock and so destroyed after it: the memory is freed with the mutex
    // already released.
    TamponAligne lache;
    std::lock_guard v(t.verrou);
    // Buffers returned at 0 s and 1 s number 1 and 2. The timer at 2 s carries 1, finds 2 and does
    // nothing; the timer at 3 s carries 2 and lets the buffer go.
    if (t.rendus == rendu) std::swap(lache, t.tampon);
  });
}

std::string echec_envoi(std::string_view raison) { return fmt::format(fmt::runtime(ECHEC_ENVOI), raison); }

// The conditions record: unknown keys ignored, each known key optional.
struct Conditions {
  std::optional<std::string> si_version;
  bool si_absent = false;
  std::optional<std::uint64_t> mtime;
};

// A missing or null record means no conditions. A known key of the wrong type refuses the whole
// command, rather than sending a PUT without the protection the caller asked for.
Resultat<Conditions> lire_conditions(const socle::Appel& a) {
  auto brut = socle::arg_json_opt(a, "conditions");
  if (!brut) return std::unexpected(brut.error());
  Conditions c;
  if (!*brut || (*brut)->is_null()) return c;
  if (!(*brut)->is_object()) return std::unexpected(socle::texte_argument_invalide(a, "conditions", "objet attendu"));
  auto invalide = [&](std::string_view raison) {
    return std::unexpected(socle::texte_argument_invalide(a, "conditions", raison));
  };
  if (const Json* v = membre(**brut, "ifMatch"); v && !v->is_null()) {
    auto t = json_texte(*v);
    if (!t) return invalide(t.error());
    c.si_version = *t;
  }
  if (const Json* v = membre(**brut, "ifNoneMatch"); v) {
    auto b = json_bool(*v);
    if (!b) return invalide(b.error());
    c.si_absent = *b;
  }
  if (const Json* v = membre(**brut, "mtime"); v && !v->is_null()) {
    auto m = json_u64(*v);
    if (!m) return invalide(m.error());
    // Zero counts as no time given, so no X-OC-Mtime header goes out for it.
    if (*m != 0) c.mtime = *m;
  }
  return c;
}

// The value ends up between double quotes in If-Match, so an empty one, or one holding a quote, a
// space, a control character or a non-ASCII byte, is refused.
bool version_lisible(std::string_view v) {
  if (v.empty()) return false;
  for (unsigned char c : v)
    if (c < 0x21 || c > 0x7E || c == '"') return false;
  return true;
}

}  // namespace

// A full chunk of 67108864 bytes gets 900 + 16384 = 17284 seconds; 4095 bytes get just the 900.
long delai_envoi_s(std::uint64_t longueur) { return DELAI_ENVOI_BASE_S + long(longueur / 4096); }

Resultat<services::ReponseHttp> envoyer_au_cloud(std::string_view url, std::string_view corps,
                                                 const ListeEntetes& entetes) {
  // Through the kept keyring reads: a command run asks the keyring once.
  auto compte = compte_cloud(comptes::Lecture::Retenue);
  if (!compte) return std::unexpected(compte.error());
  auto cible = url_envoi_cloud(url, compte->serveur, {"files/", "uploads/"}, REFUS_ENVOI);
  if (!cible) return std::unexpected(cible.error());

  ListeEntetes tous{{"Authorization", compte->autorisation}, {"OCS-APIRequest", "true"}};
  tous.insert(tous.end(), entetes.begin(), entetes.end());
  // Checked before anything is sent, the account's own value included: a line break inside a
  // header value would start another header.
  for (const auto& [nom, valeur] : tous)
    if (!services::est_jeton_http(nom) || !services::est_valeur_entete_http(valeur))
      return std::unexpected(echec_envoi(fmt::format("valeur d’en-tête invalide pour « {} »", nom)));

  auto r = webdav::envoyer_depuis_memoire({cible->pour_envoi(), &tous, corps, delai_envoi_s(corps.size())},
                                          preparer_poignee_cloud);
  if (!r) return std::unexpected(r.error());
  // The outer error is passed on as it stands, while the inner one is put into the
  // interrupted-connection sentence. A status such as 412 is neither: it goes back as a response
  // for the caller to judge.
  if (!*r) return std::unexpected(echec_envoi(r->error()));
  return services::ReponseHttp{(*r)->statut, std::move((*r)->entetes), {}};
}

// Reads one slice of a chosen file and PUTs it, answering with the HTTP status. The arguments are
// parsed before the file is touched, and the read goes through Runtime::bloquant while this call
// waits for its result.
socle::ReponseCommande commande_cloud_envoyer_morceau(const socle::Appel& a) {
  auto chemin = socle::arg_texte(a, "path");
  if (!chemin) return std::unexpected(chemin.error());
  auto position = socle::arg_u64(a, "offset");
  if (!position) return std::unexpected(position.error());
  auto longueur = socle::arg_u64(a, "length");
  if (!longueur) return std::unexpected(longueur.error());
  auto url = socle::arg_texte(a, "url");
  if (!url) return std::unexpected(url.error());
  auto type = socle::arg_texte_opt(a, "contentType");
  if (!type) return std::unexpected(type.error());
  auto conditions = lire_conditions(a);
  if (!conditions) return std::unexpected(conditions.error());

  // Tested before the read, so that one call cannot ask for a buffer of any size.
  if (*longueur > MORCEAU_MAX)
    return std::unexpected(fmt::format("Morceau de {} octets demandé : au-delà de la limite.", *longueur));
  auto canonique = services::verifier_fichier_choisi(*chemin);
  if (!canonique) return std::unexpected(canonique.error());
  Resultat<TamponAligne> corps = std::unexpected(std::string());
  try {
    corps = Runtime::partage()
                .bloquant([c = *canonique, p = *position, n = *longueur, t = prendre_tampon()]() mutable {
                  return services::lire_morceau(c, p, n, std::move(t));
                })
                .get();
  } catch (const std::exception& x) {
    return std::unexpected(fmt::format("Lecture interrompue : {}", x.what()));
  }
  if (!corps) return std::unexpected(corps.error());
  // A short read means the file now ends before offset + length. Sending it anyway would store a
  // truncated chunk under a success status.
  if (corps->size() != *longueur) return std::unexpected("Le fichier a changé pendant l’envoi : relancez-le.");

  ListeEntetes entetes;
  if (*type && !(*type)->empty()) entetes.emplace_back("Content-Type", **type);
  if (conditions->si_version) {
    if (!version_lisible(*conditions->si_version))
      return std::unexpected("La version du fichier sur le Cloud est illisible : envoi refusé.");
    entetes.emplace_back("If-Match", "\"" + *conditions->si_version + "\"");
  }
  if (conditions->si_absent) entetes.emplace_back("If-None-Match", "*");
  if (conditions->mtime) entetes.emplace_back("X-OC-Mtime", fmt::format("{}", *conditions->mtime));

  auto reponse = envoyer_au_cloud(*url, corps->vue(), entetes);
  // Not earlier, because the PUT reads straight from this memory, and before the response is
  // tested, so that a failed send gives the buffer back too.
  rendre_tampon(std::move(*corps));
  if (!reponse) return std::unexpected(reponse.error());
  return Json(reponse->statut);
}

}  // namespace velto::cloud
