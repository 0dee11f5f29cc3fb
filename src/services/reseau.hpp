// The trusted-host rule, the URL parser it decides on, and the one shared
// HTTP client of the process.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "commun/erreurs.hpp"

namespace velto::services {

// An absolute URL as the WHATWG URL Standard parses it (the subset that the
// program needs: special schemes fully, other schemes only as far as their
// origin, which is opaque).
struct UrlAnalysee {
  std::string schema;                  // lower case
  bool special = false;
  std::string utilisateur;             // percent-encoded
  std::optional<std::string> mot_de_passe;
  std::optional<std::string> hote;     // serialised; IPv6 in brackets
  std::optional<std::uint16_t> port;   // only when not the scheme's default
  std::string chemin;                  // serialised path
  std::optional<std::string> requete;  // without "?"
  std::optional<std::string> fragment; // without "#"

  // scheme://host[:port]/path[?query], without user information or fragment:
  // what goes on the wire.
  std::string pour_envoi() const;
  // The ASCII serialisation of the origin ("null" for an opaque one).
  std::string origine() const;
};

// Parses an absolute URL; the error says why it is not one.
Resultat<UrlAnalysee> analyser_url(std::string_view texte);

// One path segment percent-encoded with the WHATWG path-segment set (the path
// set with "/" and "%").
std::string encoder_segment_chemin(std::string_view segment);

// The three service domains of the build, in order.
const std::vector<std::string>& domaines_de_service();

// Accepts an https URL without user information whose host is a service
// domain or lies under one; "Adresse illisible : {}" or "Adresse refusée : {}".
Resultat<UrlAnalysee> hote_autorise(std::string_view url);

struct RequeteHttp {
  std::string methode;  // an HTTP token, upper case for the standard ones
  UrlAnalysee url;
  std::vector<std::pair<std::string, std::string>> entetes;
  std::string corps;
  bool avec_corps = false;
  // Each redirect target is checked by this rule before it is followed; a
  // refusal ends the request with the rule's own text.
  std::function<Resultat<UrlAnalysee>(std::string_view)> verifier_redirection = hote_autorise;
  // The whole exchange, redirects included, within this time (zero: no limit).
  std::chrono::milliseconds delai_total{0};
};

struct ReponseHttp {
  long statut = 0;
  std::vector<std::pair<std::string, std::string>> entetes;  // final response, names in lower case
  std::string corps;                                         // decoded
};

struct EchecHttp {
  enum class Genre { Envoi, Corps, Redirection } genre;
  std::string texte;
};

inline constexpr long DELAI_CONNEXION_S = 20;
inline constexpr long DUREE_INACTIVITE_S = 90;
inline constexpr long DELAI_SANS_DONNEES_S = 120;
inline constexpr long REDIRECTIONS_MAX = 10;
// Idle connections the client's pool keeps open (libcurl's default of 5 would
// close one of six parallel requests' connections at every answer).
inline constexpr long CONNEXIONS_GARDEES = 16;

// What the shared client's read timeout needs of one transfer.
struct VeilleHttp {
  std::chrono::steady_clock::time_point derniere;
  long long vus = -1;
  bool expiree = false;
};

class ClientHttp {
 public:
  // Gives an easy handle the client's settings: its connection pool, the
  // connection, idle and no-data timeouts (`veille` must outlive the
  // transfer), the compiled-in roots, close-on-exec sockets, gzip and brotli,
  // no automatic redirect. For callers that drive a transfer themselves.
  void preparer(void* easy, VeilleHttp& veille) const;

  // Sends one request, following redirects itself so that every hop is
  // checked. Blocking.
  std::expected<ReponseHttp, EchecHttp> envoyer(const RequeteHttp& requete) const;

  static Resultat<ClientHttp*> construire();
  // Lets go of a client built by construire (its pooled connections with it);
  // no transfer may still use it.
  static void liberer(ClientHttp* client);

  struct Interne;

 private:
  ClientHttp() = default;
  Interne* d_ = nullptr;
};

// The process-wide client, built on first use ("Connexion impossible : {}").
Resultat<ClientHttp*> client_http();

// The final response's headers of a finished libcurl transfer, names in lower case.
std::vector<std::pair<std::string, std::string>> entetes_reponse(void* easy);

// True when the text is a valid HTTP token (method or header name).
bool est_jeton_http(std::string_view s);

// True when the text may be sent as a header value (no control byte but the
// tab: no CR, LF or NUL), the check ClientHttp::envoyer makes.
bool est_valeur_entete_http(std::string_view v);

}  // namespace velto::services
