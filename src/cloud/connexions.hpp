// The connections every cloud upload and download shares: one client, one
// pool of connections and TLS sessions, and the settings each handle gets.
#pragma once

#include "commun/erreurs.hpp"
#include "services/reseau.hpp"

namespace velto::cloud {

inline constexpr long DELAI_CONNEXION_CLOUD_S = 20;

// The cloud transfers' client, built on first use.
Resultat<services::ClientHttp*> client_cloud();

// Gives an easy handle the pool and the cloud's settings: the system's trust
// store, no compression, the connection timeout, no automatic redirect.
// `veille` must outlive the transfer.
Resultat<void> preparer_poignee_cloud(void* easy, services::VeilleHttp& veille);

}  // namespace velto::cloud
