// The offline journal of one account: its records, its JSON file, the
// process-wide cache every offline step goes through, and the ETag form it keeps.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "commun/erreurs.hpp"

namespace velto::hors_connexion {

namespace fs = std::filesystem;

inline constexpr std::string_view DOSSIER_JOURNAUX = "hors-connexion";

// A file as both sides last agreed on it.
struct Connu {
  std::string e;        // normalised ETag
  std::uint64_t t = 0;  // size on the Cloud
  std::uint64_t m = 0;  // local modification time, Unix ms
  std::uint64_t l = 0;  // local size
  bool operator==(const Connu&) const = default;
};

struct Paire {
  std::string id;
  std::string distant;
  std::string local;
  std::map<std::string, Connu> fichiers;
  std::map<std::string, std::string> dossiers;  // values always empty
  std::string etag_racine;
  std::uint64_t dernier_passage = 0;
  std::uint64_t derniere_reussite = 0;
  std::optional<std::string> erreur;
  bool hors_ligne = false;
  std::vector<std::string> conflits;
  std::vector<std::string> problemes;
  bool operator==(const Paire&) const = default;
};

struct Journal {
  std::string compte;
  std::vector<Paire> paires;
  bool operator==(const Journal&) const = default;
};

// The application data directory; "Dossier de données introuvable : {}".
Resultat<fs::path> dossier_donnees_hors_connexion();

// "<data>/hors-connexion/<fnv1a64_hex(key)>.json".
fs::path chemin_journal(const fs::path& donnees, std::string_view cle_compte);

// The file's text as a journal of this account, or nothing when it is not one.
std::optional<Journal> lire_texte_journal(std::string_view texte, std::string_view cle_compte);
// Compact JSON, every key, maps in byte order.
std::string ecrire_texte_journal(const Journal& journal);

// Never fails: whatever does not read as this account's journal gives an
// empty one.
Journal lire_journal(const fs::path& donnees, std::string_view cle_compte);

// Writes the journal under the name of its own `compte`. An existing file that
// does not read as that account's journal is first renamed aside, never
// overwritten.
Resultat<void> ecrire_journal(const fs::path& donnees, const Journal& journal);

// The one journal in memory, behind its lock. Never take it while holding the
// running-pass or progress lock.
struct CacheJournal {
  std::mutex verrou;
  std::optional<Journal> journal;
};
CacheJournal& JOURNAL_EN_CACHE();

// With the cache's lock held: the journal of `cle_compte`, reloaded from its
// file when the cache holds nothing or another account's.
Journal& journal_du_compte(CacheJournal& cache, const fs::path& donnees, std::string_view cle_compte);

// A copy of the account's pairs, taken under the cache's lock.
std::vector<Paire> copier_paires(const fs::path& donnees, std::string_view cle_compte);

// Appends the pair and writes; the cache keeps it even when writing fails.
Resultat<void> enregistrer_paire(const fs::path& donnees, std::string_view cle_compte, Paire paire);

// The checkpoint of a running pass: replaces the pair's known files and
// folders and empties its root ETag, unless the pass was stopped.
void noter_point_de_reprise(const fs::path& donnees, std::string_view cle_compte, std::string_view id,
                            const std::atomic<bool>& arret, const std::map<std::string, Connu>& fichiers,
                            const std::set<std::string>& dossiers);

// Trim, drop every leading W/, the quotes at both ends and one compression
// suffix; nothing when that leaves nothing.
std::optional<std::string> normaliser_etag(std::string_view etag);

// The text after the last "/".
std::string nom_de_chemin(std::string_view chemin);

}  // namespace velto::hors_connexion
