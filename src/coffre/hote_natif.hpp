// The vault's side of the native-messaging host.
#pragma once

#include <filesystem>

#include "commun/erreurs.hpp"
#include "commun/json.hpp"

namespace velto::coffre {

// (XDG data folder)/fr.veltosuite.desktop/coffre; creates nothing.
Resultat<std::filesystem::path> dossier_coffre();

// Serves one request of the browser extension.
Resultat<Json> servir_extension(const Json& requete);

}  // namespace velto::coffre
