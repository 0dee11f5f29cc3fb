// The cloud address rule and the account that cloud requests speak for.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "commun/erreurs.hpp"
#include "services/reseau.hpp"

namespace velto::cloud {

inline constexpr std::string_view REFUS_ENVOI = "Cette adresse n’est pas dans votre Cloud : l’envoi est refusé.";
inline constexpr std::string_view REFUS_TELECHARGEMENT =
    "Cette adresse n’est pas un fichier de votre Cloud : le téléchargement est refusé.";

struct CompteCloud {
  std::string serveur;       // the stored account's server, unchanged
  std::string autorisation;  // "Basic …"
};

// The stored account "account" and its Basic value, read again only once the
// keyring may have changed (or a minute later): a batch of transfers reads it once.
Resultat<CompteCloud> compte_cloud();

// Accepts `url` when it has the server's origin, no user information, and a
// path beginning with the server's path + "/remote.php/dav/" + one of the
// prefixes; the parsed form is what the request must go to.
Resultat<services::UrlAnalysee> url_envoi_cloud(std::string_view url, std::string_view serveur,
                                                const std::vector<std::string_view>& prefixes,
                                                std::string_view refus);

struct FichierCloud {
  services::UrlAnalysee url;
  std::string autorisation;
};

// A file of the account's cloud (prefix "files/") with the Basic value.
Resultat<FichierCloud> url_fichier_cloud(std::string_view adresse);

}  // namespace velto::cloud
