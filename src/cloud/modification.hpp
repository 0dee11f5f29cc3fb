// Editing a cloud file with an application of this computer: the working
// copies and their registry, the watcher that sends each saved version back,
// conflict copies and the event "cloud-modification".
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "commun/json.hpp"
#include "commun/temps.hpp"
#include "socle/commandes.hpp"

namespace velto::cloud {

inline constexpr std::string_view EVENEMENT_MODIFICATION = "cloud-modification";
inline constexpr std::uint64_t TAILLE_MAX_RENVOI = 536870912;  // 512 MiB, still sent
inline constexpr std::string_view TROP_GROS_POUR_RENVOI =
    "Le fichier est trop gros pour repartir tout seul : déposez-le à la main.";

// The watcher's waits and limits.
struct DelaisModification {
  std::chrono::milliseconds sondage{2000};       // between two polls
  std::chrono::milliseconds apres_echec{20000};  // after a send that got no response
  std::chrono::milliseconds sans_essai{43200000}; // 12 h without a send attempt ends the watch
  std::chrono::milliseconds sans_fichier{120000}; // the copy missing that long ends it
};

// The entity tag of a response: "oc-etag", else "etag"; the first present
// decides, and a value with a byte outside visible ASCII and tab gives none.
// Leading and trailing double quotes are removed.
std::optional<std::string> etag_de_reponse(const std::vector<std::pair<std::string, std::string>>& entetes);

// The working copy's folder name: 16 hex digits of the zero-key SipHash-1-3
// over the address and one byte 0xFF.
std::string cle_copie_de_travail(std::string_view adresse);

// The address a conflicting version is stored at: the stem, then
// "%20(modifi%C3%A9%20sur%20le%20poste%20DD-MM%20HHhMM)" in UTC, then the extension.
std::string adresse_de_conflit(std::string_view adresse, std::int64_t ms_unix_utc);

// The state of a working copy as the watcher compares it.
struct TailleDate {
  std::int64_t secondes = 0;
  std::optional<std::uint32_t> nanosecondes;  // none: no time at all
  std::uint64_t taille = 0;
  bool operator==(const TailleDate&) const = default;
};
TailleDate lire_taille_date(const std::filesystem::path& chemin);

// The registry of working copies (address → path), in memory only.
std::optional<std::filesystem::path> copie_de_travail(std::string_view adresse);

// {nom, etat, message} of the event "cloud-modification".
Json charge_modification(std::string_view nom, std::string_view etat, std::optional<std::string_view> message);

socle::ReponseCommande commande_cloud_modifier_sur_le_poste(const socle::Appel& a);

// Tests: shorter waits, and another clock for the limits and the conflict names
// (nullptr: the system's).
void regler_delais_modification_pour_essais(const DelaisModification& delais);
void utiliser_horloge_modification(Horloge* horloge);

}  // namespace velto::cloud
