/*
 * Relays an HTTP request from the interface to a service host and packs the reply into one byte
 * string. The call carries a percent-encoded JSON description in a header and the request body as
 * its payload. commande_http_requete decodes both, has hote_autorise check the address, filters
 * the headers and waits while the shared client sends the request on the blocking pool. The
 * reply's headers are filtered in turn, then construire_reponse puts a length and a JSON head
 * before the body. The first step that fails decides the error text.
 */
#include "services/requetes_http.hpp"

#include <fmt/format.h>

#include "commun/pourcent.hpp"
#include "commun/runtime.hpp"
#include "commun/texte.hpp"
#include "services/reseau.hpp"

namespace velto::services {
namespace {

// The unsigned type matters: bytes from 0x80 up must compare above 0x7E, not as negative values.
// An empty value passes.
bool ascii_visible(std::string_view v) {
  for (unsigned char c : v)
    if (c != '\t' && (c < 0x20 || c > 0x7E)) return false;
  return true;
}

Resultat<std::string> texte(const Json& v, std::string_view cle) {
  if (!v.is_string()) return std::unexpected(fmt::format("« {} » : un texte attendu, reçu {}", cle, nature_json(v)));
  return v.get<std::string>();
}

Resultat<std::vector<std::pair<std::string, std::string>>> lire_entetes(const Json& v) {
  if (!v.is_array()) return std::unexpected(fmt::format("« headers » : un tableau attendu, reçu {}", nature_json(v)));
  std::vector<std::pair<std::string, std::string>> r;
  for (const auto& paire : v) {
    // Pairs are kept in a list and not a map, so repeated header names and their order survive.
    if (!paire.is_array() || paire.size() != 2)
      return std::unexpected("« headers » : chaque en-tête doit être un tableau [nom, valeur]");
    auto n = texte(paire[0], "headers");
    if (!n) return std::unexpected(n.error());
    auto x = texte(paire[1], "headers");
    if (!x) return std::unexpected(x.error());
    r.emplace_back(std::move(*n), std::move(*x));
  }
  return r;
}

}  // namespace

std::string decoder_pourcent_reseau(std::string_view s) { return decoder_pourcent(s); }

Resultat<std::string> lire_corps_recu(const socle::Charge& charge) {
  if (const auto* o = std::get_if<socle::Octets>(&charge)) return o->donnees;
  const Json& j = std::get<Json>(charge);
  if (j.is_null()) return std::string();
  if (!j.is_array()) return std::unexpected("Contenu reçu illisible : ni binaire ni tableau d’octets.");
  std::string r;
  r.reserve(j.size());
  for (const auto& e : j) {
    // is_number_integer is also true for unsigned numbers, hence the split into two cases. 0 and
    // 255 pass; 256, -1 and 1.0 are refused, the last because it is a floating-point number.
    bool octet = (e.is_number_unsigned() && e.get<std::uint64_t>() <= 255) ||
                 (e.is_number_integer() && !e.is_number_unsigned() && e.get<std::int64_t>() >= 0 &&
                  e.get<std::int64_t>() <= 255);
    if (!octet) return std::unexpected(fmt::format("Contenu reçu illisible : {} n’est pas un octet.", ecrire_json(e)));
    r += char(e.get<std::uint64_t>());
  }
  return r;
}

Resultat<Description> lire_description(std::string_view t) {
  auto j = lire_json(t);
  if (!j) return std::unexpected(j.error());
  Description d;
  if (j->is_array()) {
    // The array form is positional: address, method, headers, with no element left out or added.
    if (j->size() != 3)
      return std::unexpected(fmt::format("un tableau de 3 éléments attendu, reçu {} éléments", j->size()));
    auto u = texte((*j)[0], "url");
    if (!u) return std::unexpected(u.error());
    auto m = texte((*j)[1], "method");
    if (!m) return std::unexpected(m.error());
    auto h = lire_entetes((*j)[2]);
    if (!h) return std::unexpected(h.error());
    return Description{std::move(*u), std::move(*m), std::move(*h)};
  }
  if (!j->is_object()) return std::unexpected(fmt::format("un objet attendu, reçu {}", nature_json(*j)));
  // Presence is tested for the three keys before their types, so a missing key is reported first
  // and the dereferences below have a member to read.
  for (std::string_view cle : {"url", "method", "headers"})
    if (!membre(*j, cle)) return std::unexpected(fmt::format("clé « {} » absente", cle));
  auto u = texte(*membre(*j, "url"), "url");
  if (!u) return std::unexpected(u.error());
  auto m = texte(*membre(*j, "method"), "method");
  if (!m) return std::unexpected(m.error());
  auto h = lire_entetes(*membre(*j, "headers"));
  if (!h) return std::unexpected(h.error());
  return Description{std::move(*u), std::move(*m), std::move(*h)};
}

std::vector<std::pair<std::string, std::string>> filtrer_en_tetes_reponse(
    const std::vector<std::pair<std::string, std::string>>& entetes) {
  std::vector<std::pair<std::string, std::string>> r;
  for (const auto& [nom, valeur] : entetes) {
    // The names are compared as they are, which works because entetes_reponse gives them in lower
    // case. These three describe the body as it travelled; the body handed on is already joined
    // and decompressed.
    if (nom == "content-length" || nom == "transfer-encoding" || nom == "content-encoding") continue;
    if (!ascii_visible(valeur)) continue;
    r.emplace_back(nom, valeur);
  }
  return r;
}

std::string construire_reponse(long statut, const std::vector<std::pair<std::string, std::string>>& entetes,
                               std::string_view corps) {
  Json tete = Json::object();
  tete["status"] = statut;
  tete["headers"] = Json::array();
  for (const auto& [n, v] : entetes) tete["headers"].push_back(Json::array({n, v}));
  const std::string t = ecrire_json(tete);
  std::string r;
  r.reserve(4 + t.size() + corps.size());
  // The length counts the bytes of the JSON text, not its characters. A head of 300 bytes is
  // written as 00 00 01 2C, and the body starts at offset 304.
  const auto n = std::uint32_t(t.size());
  r += char((n >> 24) & 0xFF);
  r += char((n >> 16) & 0xFF);
  r += char((n >> 8) & 0xFF);
  r += char(n & 0xFF);
  r += t;
  r += corps;
  return r;
}

const std::string* entete_visible(const socle::Appel& a, std::string_view nom) {
  // The first header with this name decides: when its value is refused, later ones are not looked
  // at. `nom` must be given in lower case.
  for (const auto& [n, v] : a.entetes)
    if (minuscules_ascii(n) == nom) return ascii_visible(v) ? &v : nullptr;
  return nullptr;
}

socle::ReponseCommande commande_http_requete(const socle::Appel& a) {
  // 1. The description header.
  const std::string* valeur = entete_visible(a, ENTETE_DESCRIPTION);
  if (!valeur) return std::unexpected("Requête sans description.");
  // 2. The description.
  auto d = lire_description(decoder_pourcent_reseau(*valeur));
  if (!d) return std::unexpected("Description de requête illisible : " + d.error());
  // 3. The body.
  auto corps = lire_corps_recu(a.charge);
  if (!corps) return std::unexpected(corps.error());
  // 4. The address.
  auto url = hote_autorise(d->url);
  if (!url) return std::unexpected(url.error());
  // 5. The method.
  std::string methode = majuscules_ascii(d->method);
  if (!est_jeton_http(methode)) return std::unexpected("Méthode refusée : " + d->method);
  // 6. The client.
  auto client = client_http();
  if (!client) return std::unexpected(client.error());
  // 7-8. The request.
  RequeteHttp rq;
  // The method goes out in upper case, since envoyer compares it with "GET", "HEAD" and "POST"
  // exactly.
  rq.methode = methode;
  rq.url = std::move(*url);
  for (auto& [n, v] : d->headers) {
    auto bas = minuscules_ascii(n);
    // libcurl derives the host and the length from the address and body. An accept-encoding from
    // the caller would make envoyer turn decompression off, while the reply filter removes the
    // content-encoding that would tell the interface about it.
    if (bas == "host" || bas == "connection" || bas == "content-length" || bas == "accept-encoding") continue;
    rq.entetes.emplace_back(std::move(n), std::move(v));
  }
  // Read before the next line moves the text away.
  rq.avec_corps = !corps->empty();
  rq.corps = std::move(*corps);
  // 9-11. Sent on the blocking pool; the task waits for it.
  auto reponse = Runtime::partage().bloquant([c = *client, rq = std::move(rq)] { return c->envoyer(rq); }).get();
  if (!reponse) {
    // Redirection keeps its own text, Corps means the reply had begun, and Envoi leaves the switch
    // for the general message below.
    switch (reponse.error().genre) {
      case EchecHttp::Genre::Redirection: return std::unexpected(reponse.error().texte);
      case EchecHttp::Genre::Corps:
        return std::unexpected("La réponse s’est interrompue : " + reponse.error().texte);
      case EchecHttp::Genre::Envoi: break;
    }
    return std::unexpected("Le serveur ne répond pas : " + reponse.error().texte);
  }
  // 12. The raw reply.
  return socle::Octets{construire_reponse(reponse->statut, filtrer_en_tetes_reponse(reponse->entetes), reponse->corps)};
}

}  // namespace velto::services
