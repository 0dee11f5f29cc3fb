// The local trash of an offline pair: what the cloud lost is moved into
// ".veltosuite-corbeille" inside the pair's folder, never erased.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "hors_connexion/contexte.hpp"

namespace velto::hors_connexion {

inline constexpr std::string_view DOSSIER_CORBEILLE = ".veltosuite-corbeille";
// Names are tried with the counters 2 up to this one.
inline constexpr unsigned COMPTEUR_NOMS_MAX = 1000;
inline constexpr std::string_view ECHEC_CORBEILLE = "Impossible de le mettre à la corbeille (ouvert dans un logiciel ?).";

// The pass's subfolder: the stamp with every blank as " à ".
std::string dossier_de_corbeille(std::string_view horodatage);

// The name for the counter `n`: the name itself for 1, then "{n} - {name}".
std::string nom_dans_la_corbeille(std::string_view nom, unsigned n);

// Blocking. Moves every confirmed item (files first, then folders, each in
// path order) that is still what the pair last knew; every outcome goes into
// the context.
void mettre_a_la_corbeille(const std::vector<std::string>& relatifs, ContextePassage& contexte);

}  // namespace velto::hors_connexion
