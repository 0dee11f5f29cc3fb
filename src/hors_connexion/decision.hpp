// The three-way plan of an offline pass: what the pass does to every file and
// folder, from the known state, the cloud listing and the local inventory.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "hors_connexion/journal.hpp"
#include "hors_connexion/listage.hpp"
#include "hors_connexion/local.hpp"

namespace velto::hors_connexion {

// The mass-deletion guard: at least this many files, and at least 9 tenths of the known ones.
inline constexpr std::uint64_t GARDE_SUPPRESSIONS_MIN = 20;

enum class GenreDecision : std::uint8_t {
  Rien = 0,
  Laisser = 1,
  Telecharger = 2,
  Envoyer = 3,
  Conflit = 4,
  SupprimerPc = 5,
  SupprimerCloud = 6,
  Oublier = 7,
};

struct Decision {
  GenreDecision genre = GenreDecision::Rien;
  // Envoyer: the ETag the cloud copy must still carry (none: the cloud must not
  // hold the file); SupprimerCloud: the ETag the removal must match.
  std::optional<std::string> etag;
  bool operator==(const Decision&) const = default;
};

enum class EtapeDossier : std::uint8_t {
  Connaitre = 0,
  CreerLocal = 1,
  CreerCloud = 2,
  RetirerLocal = 3,
  RetirerCloud = 4,
  Oublier = 5,
};

struct PlanPassage {
  std::optional<std::string> avertissement;
  std::map<std::string, Decision> fichiers;
  std::map<std::string, EtapeDossier> dossiers;
  bool operator==(const PlanPassage&) const = default;
};

// Pure; never fails.
PlanPassage planifier_passage(const Paire& paire, const InventaireDistant& distant, const InventaireLocal& local);

}  // namespace velto::hors_connexion
