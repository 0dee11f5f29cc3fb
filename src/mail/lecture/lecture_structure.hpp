// The program's own tree of a message's structure, and what is decided from it
// alone: section paths, decoded-size estimates, the sections a large message
// needs and the rebuild of a smaller message from them.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace velto::mail {

struct DescriptionPartie {
  bool multipart = false;
  // multipart
  std::optional<std::string> frontiere;
  std::vector<DescriptionPartie> enfants;
  // single part
  std::string type_media;  // "type/subtype", lower-cased
  bool piece_jointe = false;  // disposition "attachment"
  bool a_identifiant = false;  // carries a Content-ID
  std::uint32_t octets = 0;    // size as encoded
  std::string encodage;        // "7bit", "base64"… or the server's token
  // What the list previews need besides.
  std::vector<std::pair<std::string, std::string>> parametres;  // Content-Type parameters
  std::optional<std::string> disposition;                        // disposition type, when given
  bool encapsule = false;                                        // a message/rfc822 with its own structure
};

using Chemin = std::vector<std::uint32_t>;

// "2.1"; the empty path gives "".
std::string chemin_en_texte(const Chemin& chemin);
std::vector<std::string> uids_en_texte(const std::vector<std::uint32_t>& uids);
// Decimal numbers separated by "."; nullopt when any piece is not one.
std::optional<Chemin> adresse_piece_jointe(std::string_view texte);

// Estimated decoded size of a part from its transfer encoding and octets.
std::uint32_t taille_decodee(std::string_view encodage, std::uint32_t octets);

// Media types of read-receipt reports.
bool est_notification_mdn(std::string_view type_media);

using TaillesEstimees = std::map<std::string, std::uint32_t>;

// Appends, below `noeud`, the sections a large message needs: every part's
// MIME header, and the bodies of what is shown (text, reports, small inline
// images); the other parts get an estimated size.
void choisir_sections(const DescriptionPartie& noeud, Chemin& chemin, std::vector<std::string>& sections,
                      TaillesEstimees& tailles);

// Rebuilds a message from the fetched sections (output already holding the
// HEADER bytes); false when it cannot be done.
bool recomposer_message(const DescriptionPartie& noeud, Chemin& chemin,
                        const std::map<std::string, std::string>& sections, std::string& sortie);

// The single part at `chemin` in the tree, when there is one.
const DescriptionPartie* trouver_partie(const DescriptionPartie& racine, const Chemin& chemin);

inline constexpr std::uint32_t seuil_gros_message = 524288;
inline constexpr std::uint32_t max_image_recuperee = 5596500;
inline constexpr std::uint32_t max_image_en_ligne = 4194304;
inline constexpr std::uint64_t max_piece_jointe = 67108864;
inline constexpr std::uint64_t max_piece_estimee = 67779952;

}  // namespace velto::mail
