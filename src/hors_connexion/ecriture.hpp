// The write-out of a download: the received file takes the place of the local
// one only when that one is still what the pair recorded; a different local
// version is kept beside it as a conflict copy.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "commun/erreurs.hpp"
#include "hors_connexion/local.hpp"

namespace velto::hors_connexion {

namespace fs = std::filesystem;

// Each file's share of a comparison step: few enough reads that their calls
// cost little, and both blocks small enough to stay in the processor's
// second-level cache, where the comparison finds what the kernel copied.
inline constexpr std::size_t BLOC_COMPARAISON = std::size_t(256) << 10;
// What the pass looks for to find its conflict copies again.
inline constexpr std::string_view MARQUE_CONFLIT = " (conflit PC ";

struct EcritureFaite {
  std::optional<std::string> copie;  // the conflict copy's path, relative to the root
  EtatFichierLocal fichier;          // the file finally at the target
  bool operator==(const EcritureFaite&) const = default;
};

// The conflict copy's name for the counter `n` (1: without a counter).
std::string nom_de_conflit(std::string_view nom, std::string_view horodatage, unsigned n);

// Blocking. `relatif` is the target under `racine`; `temporaire` the name of
// the complete download in the target's folder; `attendu` the recorded local
// state, when the known file is to be replaced.
Resultat<EcritureFaite> ecrire_telechargement(const std::optional<EtatFichierLocal>& attendu, const fs::path& racine,
                                              std::string_view relatif, const std::string& temporaire,
                                              std::string_view horodatage);

}  // namespace velto::hors_connexion
