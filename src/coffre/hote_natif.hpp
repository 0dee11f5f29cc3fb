// The vault's side of the native-messaging host: the origin check, the six
// request types of the browser extension and the site rules they share.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "coffre/local/contenu.hpp"
#include "coffre/local/mod.hpp"
#include "commun/erreurs.hpp"
#include "commun/json.hpp"

namespace velto::coffre {

inline constexpr std::string_view TEXTE_OUVREZ_COFFRE = "Ouvrez d’abord « Mon coffre » dans VeltoSuite.";
inline constexpr std::string_view TEXTE_COMPTE_AUTRE_SITE = "Ce compte n’est pas celui de ce site.";
inline constexpr std::string_view TEXTE_RIEN_A_ENREGISTRER = "Rien à enregistrer.";
inline constexpr std::string_view TEXTE_DEMANDE_INCONNUE = "Demande inconnue : {}";
inline constexpr std::string_view TEXTE_EXTENSION_REFUSEE = "Cette extension n’est pas autorisée à ouvrir le coffre.";
// The browsers close the connection on a host message of more JSON bytes than
// this; a reply that would pass it is answered TEXTE_REPONSE_TROP_LONGUE instead.
inline constexpr std::size_t TAILLE_MAX_REPONSE_HOTE = 1024 * 1024;
inline constexpr std::string_view TEXTE_REPONSE_TROP_LONGUE =
    "La réponse est trop longue pour le navigateur : ouvrez « Mon coffre » dans VeltoSuite.";
inline constexpr std::string_view TROP_DE_CODES_HOTE =
    "Trop de codes faux : ouvrez « Mon coffre » dans VeltoSuite et entrez le mot de passe de votre compte.";

// What saving a login typed on a site would do.
struct DecisionSaisie {
  enum class Genre { Nouveau, Identique, Modifie, Jamais } genre = Genre::Nouveau;
  std::string id;  // the entry a "modifie" would change
  bool operator==(const DecisionSaisie&) const = default;
};

// The signed-in account and this device's key; TEXTE_OUVREZ_COFFRE without a key.
Resultat<CoffreOuvert> exiger_hote();

// Whether an entry saved for `site_entree` may be offered on `site_visite`:
// never from https to http, default ports interchangeable, the same host, or
// domains equal without "www." or the visited one under the stored one.
bool site_correspond(std::string_view site_entree, std::string_view site_visite);

// The first live entry of the site whose identifier, trimmed and in lower
// case, is the typed one decides; the never-save list comes first.
DecisionSaisie decision_proposee(const Contenu& contenu, std::string_view site, std::string_view identifiant,
                                 std::string_view mot_de_passe);

// True when `origine` is, byte for byte, one of the origins the manifests allow.
bool origine_autorisee(std::string_view origine);

// Serves one request of the extension that started the host with `origine`;
// any origin the manifests do not allow gets TEXTE_EXTENSION_REFUSEE, and an
// answer whose reply would pass TAILLE_MAX_REPONSE_HOTE gets TEXTE_REPONSE_TROP_LONGUE.
Resultat<Json> servir_extension(std::string_view origine, const Json& requete);

}  // namespace velto::coffre
