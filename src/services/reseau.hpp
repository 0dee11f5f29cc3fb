// The trusted-host rule, the URL parser it decides on, and the one shared
// HTTP client of the process: its pooled requests, and the transfers on a
// handle of their own for the callers that keep no connection between calls.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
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

class CookiesPartages;

// Where a transfer's trust roots come from.
enum class ConfianceTransfert {
  Systeme,                  // the system's store (magasin_systeme)
  IntegreesEtBibliotheque,  // the compiled-in roots beside libcurl's own bundle file
};

// One https transfer on a handle of its own, outside the client's pool: the
// connection goes with the handle when the transfer ends.
struct Transfert {
  std::string adresse;                    // sent as given
  std::optional<std::string> methode;     // sent as given ("HEAD" asks for no body); none: GET, or POST with a body
  std::vector<std::string> entetes;       // "Name: value" lines, wiped from the library's copy once sent
  std::optional<std::string_view> corps;  // alive until the transfer ends
  ConfianceTransfert confiance = ConfianceTransfert::Systeme;
  std::chrono::milliseconds delai_connexion{std::chrono::seconds(DELAI_CONNEXION_S)};
  std::chrono::milliseconds delai_total{0};  // the whole transfer; zero: no limit
  long sans_donnees_s = 0;         // under one byte a second for that long ends it; zero: no such limit
  bool chemin_tel_quel = false;    // dot segments of the path are sent as they are
  bool decompresser = false;       // asks for, and decodes, every encoding the library knows
  long redirections_suivies = 0;   // redirects the library follows itself, to https only; zero: none
  const CookiesPartages* cookies = nullptr;
  std::function<bool(std::string_view)> recevoir;      // each piece of the body; false ends the transfer
  std::function<void(std::string_view)> ligne_entete;  // each header line as it comes, status lines included
  const std::atomic<bool>* annulee = nullptr;          // turning true ends the transfer
};

struct IssueTransfert {
  long statut = 0;
  std::string redirection;                       // the target of a redirect not followed; empty for none
  std::optional<std::uint64_t> taille_annoncee;  // the body's announced length
};

struct EchecTransfert {
  enum class Genre {
    Demarrage,  // the library or a handle could not be had: nothing was sent
    Echange,    // the transfer failed; the text is texte_echec_curl's
  } genre;
  std::string texte;
};

// Runs the transfer. Blocking.
std::expected<IssueTransfert, EchecTransfert> transferer(const Transfert& transfert);

// A cookie jar that transfers share: read from its file when made, written
// back by ecrire() and once more when let go. The file is the caller's to
// create (with the rights it wants) before the jar is made.
class CookiesPartages {
 public:
  explicit CookiesPartages(const std::filesystem::path& fichier);
  ~CookiesPartages();
  CookiesPartages(const CookiesPartages&) = delete;
  CookiesPartages& operator=(const CookiesPartages&) = delete;

  // Writes the jar's cookies to its file.
  void ecrire();

  struct Interne;

 private:
  friend std::expected<IssueTransfert, EchecTransfert> transferer(const Transfert&);
  Interne* d_ = nullptr;
};

// The final response's headers of a finished libcurl transfer, names in lower case.
std::vector<std::pair<std::string, std::string>> entetes_reponse(void* easy);

// True when the text is a valid HTTP token (method or header name).
bool est_jeton_http(std::string_view s);

// True when the text may be sent as a header value (no control byte but the
// tab: no CR, LF or NUL), the check ClientHttp::envoyer makes.
bool est_valeur_entete_http(std::string_view v);

}  // namespace velto::services
