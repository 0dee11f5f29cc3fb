// The vault's entries for the interface: listing with search, reading,
// saving and deleting, and the host of a site that names it everywhere.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "coffre/local/contenu.hpp"
#include "commun/erreurs.hpp"
#include "commun/json.hpp"

namespace velto::coffre {

inline constexpr std::size_t OCTETS_ID_ENTREE = 16;

inline constexpr std::string_view TEXTE_SITE_VIDE = "Indiquez le site ou l’application.";
inline constexpr std::string_view TEXTE_MOT_DE_PASSE_VIDE = "Le mot de passe est vide.";
inline constexpr std::string_view TEXTE_ENTREE_DISPARUE = "Cette entrée n’existe plus.";

struct HoteSite {
  std::string hote;
  std::uint16_t port = 0;
  bool https = false;
  bool domaine = false;
  bool operator==(const HoteSite&) const = default;
};

// The site read as a URL ("https://" put before it without "://"): http or
// https with a host; a domain needs a "." or is localhost, and comes in its
// ASCII form in lower case, as browsers report it.
std::optional<HoteSite> hote_du_site(std::string_view texte);
// The host without a leading "www.", else the text trimmed in lower case.
std::string cle_hote(std::string_view texte);

// Applies the entry to the content in memory; the entry's identifier.
Resultat<std::string> enregistrer_saisie(Contenu& contenu, const Saisie& saisie, std::uint64_t maintenant);
// A new entry from `saisie` (its id is not looked at), identified by the hex of
// `octets_id`, OCTETS_ID_ENTREE random bytes the caller drew; the identifier.
Resultat<std::string> ajouter_saisie(Contenu& contenu, Saisie saisie, std::string_view octets_id,
                                     std::uint64_t maintenant);

// The live entries kept by every word of the search, sorted by host then identifier.
Json lister_entrees(const Contenu& contenu, std::string_view recherche);

Resultat<Json> coffre_lister(std::string_view recherche);
Resultat<Json> coffre_lire(std::string_view id);
Resultat<std::string> coffre_enregistrer(const Saisie& saisie);
Resultat<void> coffre_supprimer(std::string_view id);

}  // namespace velto::coffre
