// The exchange operation over the process's shared HTTP client.
#pragma once

#include <memory>

#include "commun/erreurs.hpp"
#include "webdav/echange.hpp"

namespace velto::webdav {

// Requests with their bodies in memory (no file slice, no sink), redirects
// followed when the trusted-host rule accepts them; the client's own text
// when it cannot be built.
Resultat<std::shared_ptr<const Echangeur>> echangeur_partage();

}  // namespace velto::webdav
