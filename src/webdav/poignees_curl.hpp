// The cloud floor's libcurl handles, all made here: the exchange operation
// over libcurl, the upload of a body held in memory, and the handles a
// streamed download drives itself. Each caller sets its own client, limits
// and texts on top.
#pragma once

#include <curl/curl.h>

#include <expected>
#include <functional>
#include <memory>
#include <string>

#include "commun/erreurs.hpp"
#include "services/reseau.hpp"
#include "webdav/echange.hpp"

namespace velto::webdav {

// Gives a new handle its client's pool and settings (`veille` outlives the transfer).
using PreparationCurl = std::function<void(CURL*, services::VeilleHttp&)>;

// The exchange over libcurl: each request on a new handle given `preparer`,
// then bodies as the server sent them, `agent` as user agent, the URL's path
// as it is, the request's headers (and no "Expect"), its timeout; a body of
// its own sent as form data, a file slice read on demand. Credentials only go
// to a host of the trusted-host rule, and to the very host libcurl connects to.
std::shared_ptr<const Echangeur> echangeur_curl(PreparationCurl preparer, std::string agent);

// A PUT of a body held in memory, read by libcurl piece by piece.
struct EnvoiMemoire {
  std::string adresse;  // sent with its path as it is
  const Entetes* entetes = nullptr;
  std::string_view corps;
  long delai_s = 0;  // the whole transfer
};
// The handle is set up by `preparer` (its error is the outer one), then
// gets no read timeout and no redirect; the answer's body is not kept. The
// inner error says the transfer's failure (services::texte_echec_curl).
Resultat<std::expected<ReponseDav, std::string>> envoyer_depuis_memoire(
    const EnvoiMemoire& envoi, const std::function<Resultat<void>(CURL*, services::VeilleHttp&)>& preparer);

// An easy and a multi handle for a transfer its caller drives; null when
// libcurl cannot make them.
CURL* nouvelle_poignee();
CURLM* nouveau_multi();

}  // namespace velto::webdav
