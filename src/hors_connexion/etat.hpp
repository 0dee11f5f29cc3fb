// What the interface is shown of the offline folders: the pairs with their
// last results and the live state the running pass writes.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "commun/erreurs.hpp"
#include "commun/json.hpp"
#include "hors_connexion/journal.hpp"

namespace velto::hors_connexion {

inline constexpr std::int32_t DECALAGE_MAX_MINUTES = 840;

enum class Phase : std::uint8_t { Aucune = 0, Cloud = 1, Pc = 2, Transferts = 3 };

struct CompteursPassage {
  std::atomic<std::uint64_t> dossiers_lus{0}, fichiers_total{0}, fichiers_faits{0}, octets_total{0}, octets_faits{0};
  std::atomic<std::uint8_t> phase{0};
};

struct ProgressionPassage {
  std::optional<std::string> paire;
  std::shared_ptr<CompteursPassage> compteurs = std::make_shared<CompteursPassage>();
};

template <typename T>
struct Garde {
  std::mutex verrou;
  T valeur{};
};

Garde<std::optional<std::string>>& PASSAGE_EN_COURS();
Garde<ProgressionPassage>& PROGRESSION_EN_COURS();
std::atomic<std::int32_t>& DECALAGE_MINUTES();
Garde<std::map<std::string, std::shared_ptr<std::atomic<bool>>>>& ARRETS_DE_PASSAGE();

// Stores the offset when it lies in −840..840; any other value is ignored.
void noter_decalage(std::optional<std::int32_t> minutes);

// The state of the given journal (compte false without one). Takes the
// running-pass and progress locks, never the journal's.
Json lister_paires(const Journal* journal);

// The signed-in account's state: account, data directory, then the journal
// under the cache's lock.
Resultat<Json> etat_hors_connexion();

}  // namespace velto::hors_connexion
