// The in-memory cloud seen from the offline folders: its names here, and a
// context over it.
#pragma once

#include <atomic>
#include <memory>
#include <string>

#include "aide/webdav/faux_cloud.hpp"
#include "hors_connexion/dav.hpp"

namespace velto::hors_connexion::essais {

using webdav::essais::FauxCloud;
using webdav::essais::MODIFIE_PAR_DEFAUT;
using webdav::essais::RACINE_DAV;
using webdav::essais::RACINE_ENVOIS;
using webdav::essais::SERVEUR;

// A context over the fake cloud, as a new client gives it.
inline ContexteDav contexte_sur(std::shared_ptr<const FauxCloud> cloud) {
  return ContexteDav{"Basic YWxpY2U6c2VjcmV0", std::string(SERVEUR), "alice", "alice", std::move(cloud),
                     std::make_shared<std::atomic<bool>>(false)};
}

}  // namespace velto::hors_connexion::essais
