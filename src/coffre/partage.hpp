// The cloud copy of the vault, "coffre.bin": its content, its sealing under
// the vault key, and the merge of this device's entries with it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "coffre/local/contenu.hpp"
#include "commun/erreurs.hpp"

namespace velto::coffre {

inline constexpr std::string_view NOM_PARTAGE = "coffre.bin";
inline constexpr std::uint32_t VERSION_PARTAGE = 1;
// Tombstones are kept, and entries the cloud copy never had are taken back, for 30 days.
inline constexpr std::int64_t OUBLI_MS = 2'592'000'000;

struct Partage {
  std::uint32_t version = 0;
  std::uint64_t generation = 0;
  std::vector<Entree> entrees;
  std::vector<std::string> jamais;
  // Same version, generation, entries (entrees_egales) and `jamais`.
  bool operator==(const Partage& autre) const;
};

// Every member optional, unknown ones skipped, a duplicate key refused; any
// refusal is TEXTE_COFFRE_ILLISIBLE.
Resultat<Partage> lire_partage(std::string_view texte);
// Compact, members in the order version, generation, entrees, jamais.
std::string ecrire_partage(const Partage& partage);

// Magic, nonce, ciphertext and tag under ETIQUETTE_PARTAGE + identity.
Resultat<std::string> sceller_partage(std::string_view cle, std::string_view identite, const Partage& partage);
Resultat<Partage> ouvrir_partage(std::string_view cle, std::string_view identite, std::string_view octets);

// True when `entrant` must replace `present`: the later `modifie`, then the
// deletion, then the greater site, identifiant, password and note.
bool gagne_sur(const Entree& entrant, const Entree& present);

// Cloud entries, then local ones, folded by id with gagne_sur; a local entry
// the cloud never had is dropped when it predates both the last sync and the
// 30-day limit; tombstones older than the limit are dropped; sorted by
// (cree, id); `jamais` is the sorted union. Generation copied from the cloud.
Partage fusionner_partage(const std::vector<Entree>& locales, const std::vector<std::string>& jamais_locaux,
                          const Partage& cloud, std::optional<std::int64_t> derniere_synchro,
                          std::int64_t maintenant_ms);

// Lists of the same length, equal position by position.
bool entrees_egales(const std::vector<Entree>& a, const std::vector<Entree>& b);

}  // namespace velto::coffre
