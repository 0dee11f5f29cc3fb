// HTTP requests that the interface sends through the native side to the
// service hosts, answered as one raw reply: head length, JSON head, body.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "commun/erreurs.hpp"
#include "commun/json.hpp"
#include "socle/commandes.hpp"

namespace velto::services {

inline constexpr std::string_view ENTETE_DESCRIPTION = "x-velto-requete";

struct Description {
  std::string url;
  std::string method;
  std::vector<std::pair<std::string, std::string>> headers;
};

// "%XX" becomes its byte, everything else stays; the result is read as UTF-8
// with replacement.
std::string decoder_pourcent_reseau(std::string_view texte);

// The value of the call's header `nom` (its name in any ASCII case) when it is
// there and holds only tab and visible ASCII; nullptr otherwise.
const std::string* entete_visible(const socle::Appel& a, std::string_view nom);

// The command body as bytes: raw bytes, null, or an array of bytes.
Resultat<std::string> lire_corps_recu(const socle::Charge& charge);

// The description from its JSON text (object or [url, method, headers]).
Resultat<Description> lire_description(std::string_view texte);

// Response headers handed to the interface.
std::vector<std::pair<std::string, std::string>> filtrer_en_tetes_reponse(
    const std::vector<std::pair<std::string, std::string>>& entetes);

// 4-byte big-endian head length, the compact JSON head, the body.
std::string construire_reponse(long statut, const std::vector<std::pair<std::string, std::string>>& entetes,
                               std::string_view corps);

socle::ReponseCommande commande_http_requete(const socle::Appel& a);

}  // namespace velto::services
