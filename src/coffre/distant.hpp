// The vault's folder on the cloud over WebDAV: file URLs, reading with the
// ETag, writing under an ETag condition (the folder made when missing), and
// deleting with the purge of the trashed copies.
#pragma once

#include <chrono>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "commun/erreurs.hpp"
#include "comptes/credentials.hpp"
#include "services/reseau.hpp"
#include "webdav/echange.hpp"

namespace velto::coffre {

inline constexpr std::string_view DOSSIER_DISTANT = ".veltosuite";
inline constexpr std::chrono::seconds DELAI_REQUETE_CLOUD{20};

inline constexpr std::string_view TEXTE_ADRESSE_CLOUD_ILLISIBLE = "Adresse du Cloud illisible.";
inline constexpr std::string_view TEXTE_CLOUD_MUET = "Le Cloud ne répond pas.";
inline constexpr std::string_view TEXTE_IDENTIFICATION_REFUSEE = "Le Cloud refuse l’identification du compte.";
inline constexpr std::string_view TEXTE_CLOUD_REPOND = "Le Cloud répond {}.";
inline constexpr std::string_view TEXTE_CLOUD_PLEIN = "Votre Cloud est plein : le coffre n’a pas pu y être copié.";
inline constexpr std::string_view TEXTE_COPIE_REFUSEE = "Le Cloud refuse la copie du coffre ({}).";
inline constexpr std::string_view TEXTE_DOSSIER_REFUSE = "Le Cloud refuse de créer le dossier du coffre ({}).";
inline constexpr std::string_view TEXTE_CHANGE_AILLEURS =
    "Le coffre a changé sur un autre appareil entre-temps : rouvrez « Mon coffre ».";
inline constexpr std::string_view TEXTE_EFFACEMENT_REFUSE = "Le Cloud refuse d’effacer un fichier du coffre ({}).";
inline constexpr std::string_view TEXTE_CORBEILLE_CACHEE = "Le Cloud refuse de montrer sa corbeille ({}).";
inline constexpr std::string_view TEXTE_PURGE_REFUSEE =
    "Le Cloud refuse de vider un fichier du coffre de sa corbeille ({}).";

// The trash listing asked for: one property, 163 bytes.
inline constexpr std::string_view CORPS_PROPFIND_CORBEILLE =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<d:propfind xmlns:d=\"DAV:\" xmlns:nc=\"http://nextcloud.org/ns\"><d:prop>"
    "<nc:trashbin-original-location/></d:prop></d:propfind>";

// The server with one trailing empty segment dropped, then each segment
// percent-encoded as one path segment ("." and ".." skipped), then checked by
// the trusted-host rule (whose text passes through).
Resultat<std::string> adresse_cloud(std::string_view serveur, std::initializer_list<std::string_view> fixes,
                                    const std::vector<std::string>& autres = {});
// Trimmed user_id, or the user name when that is empty.
std::string segment_utilisateur(const comptes::StoredAccount& compte);
// {server}/remote.php/dav/files/{user}/.veltosuite/{nom}
Resultat<std::string> url_fichier_distant(const comptes::ContexteCompte& contexte, std::string_view nom);

// One request on the shared client with the Basic value and the 20 s limit.
// The outer error is the client's own text; the inner one a transfer that
// failed (no answer, a cut body, a refused redirect).
Resultat<webdav::ResultatEchange> requete_cloud(std::string_view autorisation, std::string_view methode,
                                                std::string_view url, webdav::Entetes entetes = {},
                                                std::optional<std::string> corps = std::nullopt);
// Tests put their cloud behind the vault's requests; null brings the shared client back.
void utiliser_echangeur_coffre_pour_essais(std::shared_ptr<const webdav::Echangeur> echangeur);

// TEXTE_IDENTIFICATION_REFUSEE; a 401 first marks the account refused.
std::string erreur_identification(const comptes::ContexteCompte& contexte, long statut);

// The "etag" header, else "oc-etag": the first one made only of visible
// ASCII, blanks and tabs, trimmed, with "-gzip", "-br" or "-deflate" removed
// right before a closing quote. Quotes and "W/" are kept.
std::optional<std::string> etag_de(const webdav::ReponseDav& reponse);

struct FichierDistant {
  std::string octets;
  std::optional<std::string> etag;
  bool operator==(const FichierDistant&) const = default;
};
// None when the file does not exist.
Resultat<std::optional<FichierDistant>> lire_distant(const comptes::ContexteCompte& contexte, std::string_view nom);

enum class Ecriture { Ecrit, ChangeEntreTemps };
// If-Match with `attendu` as read, else If-None-Match "*"; a missing folder
// (404 or 409) is made with one MKCOL and the PUT sent once more.
Resultat<Ecriture> ecrire_distant(const comptes::ContexteCompte& contexte, std::string_view nom,
                                  std::string_view octets, const std::optional<std::string>& attendu);

// DELETE (If-Match `attendu` when given), then the trashed copies of that file
// deleted from the trash bin; a cloud without a trash bin is fine.
Resultat<void> supprimer_distant_coffre(const comptes::ContexteCompte& contexte, std::string_view nom,
                                        const std::optional<std::string>& attendu);

// One item of the trash listing: its href and where it was deleted from.
struct EntreeCorbeille {
  std::string href;
  std::string origine;
};
// The multistatus as the cloud's reader gives it, each response's href as
// written; entries without a former location are dropped.
// "Réponse du Cloud illisible : {}" on malformed XML.
Resultat<std::vector<EntreeCorbeille>> lire_corbeille(std::string_view xml);
// The hrefs whose former location, without its leading "/", is `voulu`.
std::vector<std::string> filtrer_corbeille(const std::vector<EntreeCorbeille>& entrees, std::string_view voulu);

}  // namespace velto::coffre
