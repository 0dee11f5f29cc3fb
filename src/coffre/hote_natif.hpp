// The vault's side of the native-messaging host.
#pragma once

#include "coffre/mod.hpp"
#include "commun/erreurs.hpp"
#include "commun/json.hpp"

namespace velto::coffre {

// Serves one request of the browser extension.
Resultat<Json> servir_extension(const Json& requete);

}  // namespace velto::coffre
