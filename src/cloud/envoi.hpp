// Chunked uploads for the interface: the authenticated PUT and its command.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cloud/connexions.hpp"
#include "commun/erreurs.hpp"
#include "services/reseau.hpp"
#include "socle/commandes.hpp"

namespace velto::cloud {

inline constexpr std::uint64_t MORCEAU_MAX = 67108864;  // 64 MiB
inline constexpr long DELAI_ENVOI_BASE_S = 900;       // plus one second per whole 4096 bytes
inline constexpr std::string_view ECHEC_ENVOI = "La connexion au Cloud s’est interrompue pendant l’envoi : {}";

using ListeEntetes = std::vector<std::pair<std::string, std::string>>;

// 900 + ⌊longueur / 4096⌋ seconds.
long delai_envoi_s(std::uint64_t longueur);

// PUT of `corps` to a cloud address that passes the upload rule, with the
// account's credentials then `entetes`; every status is a response (the body
// is not read). Never follows a redirect.
Resultat<services::ReponseHttp> envoyer_au_cloud(std::string_view url, std::string_view corps,
                                                 const ListeEntetes& entetes);

socle::ReponseCommande commande_cloud_envoyer_morceau(const socle::Appel& a);

}  // namespace velto::cloud
