// The inventory of an offline pair's local folder, and the small file
// operations the pass, the local trash and the download write-out share.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "commun/erreurs.hpp"
#include "commun/temps.hpp"

namespace velto::hors_connexion {

namespace fs = std::filesystem;

// The word that names this computer in the offline folders' messages.
inline constexpr std::string_view ETIQUETTE_PC = "PC";
// Folders deeper than this below the root are recorded, never listed.
inline constexpr std::size_t PROFONDEUR_MAX_LOCALE = 24;
// A file modified less than this before the scan is still being written.
inline constexpr std::uint64_t ANCIENNETE_STABLE_MS = 3000;

struct EntreeLocale {
  std::uint64_t taille = 0;
  std::uint64_t modifie = 0;  // Unix ms
  bool stable = false;
  bool operator==(const EntreeLocale&) const = default;
};

// Relative paths, components joined by "/", every collection in byte order.
struct InventaireLocal {
  std::map<std::string, EntreeLocale> fichiers;
  std::set<std::string> dossiers;
  std::set<std::string> bloques;        // left alone on both sides
  std::set<std::string> trop_profonds;  // also in bloques
  std::set<std::string> ouverts;        // held open by an office application; also in fichiers
  bool operator==(const InventaireLocal&) const = default;
};

// Size and modification time of one regular file.
struct EtatFichierLocal {
  std::uint64_t taille = 0;
  std::uint64_t modifie = 0;  // Unix ms
  bool operator==(const EtatFichierLocal&) const = default;
};

// Seconds × 1000 plus nanoseconds ÷ 1 000 000 since 1970; 0 before it.
std::uint64_t en_millisecondes(const struct timespec& t);

// Blocking walk of the pair's local root; the clock is read once.
Resultat<InventaireLocal> scanner_local(const fs::path& racine, const Horloge& horloge = horloge_systeme());
// One folder and what lies below it; only the root's listing failure is an error.
Resultat<void> scanner_dossier(const fs::path& dossier, const std::string& relatif, std::size_t profondeur,
                               std::uint64_t maintenant, InventaireLocal& inventaire);

// The path itself (never a link's target) when it is a regular file.
std::optional<EtatFichierLocal> stat_fichier_local(const fs::path& chemin);
// The same for the entry `nom` of the folder open as `dossier`.
std::optional<EtatFichierLocal> stat_fichier_local(int dossier, const std::string& nom);

// The name under which the parent folder holds the path's last component: the
// exact name, else the last entry equal to it once both are lower-cased by the
// Unicode rules; nothing when the path itself cannot be examined.
std::optional<std::string> nom_sur_disque(const fs::path& chemin);
std::optional<std::string> nom_sur_disque(int dossier, const std::string& nom);

// nom_sur_disque gives exactly the path's own last component.
bool existe_exactement(const fs::path& chemin);
bool existe_exactement(int dossier, const std::string& nom);

// The entries of the folder open as `dossier`, which stays open (lister_entrees
// on a copy of the descriptor); nothing when it cannot be listed.
std::optional<std::vector<std::string>> entrees_du_dossier(int dossier);

// Reads until the buffer is full or the file ends: the bytes read, or the errno.
std::expected<std::size_t, int> lire_plein(int fichier, std::span<char> tampon);

}  // namespace velto::hors_connexion
