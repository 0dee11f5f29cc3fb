// Adding, opening and stopping offline folders: the local folder's name and
// checks, the pair's identity and the three commands' bodies.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "commun/erreurs.hpp"
#include "commun/json.hpp"
#include "hors_connexion/journal.hpp"

namespace velto::hors_connexion {

namespace fs = std::filesystem;

inline constexpr std::string_view DOSSIER_RACINE_AUTOMATIQUE = "VeltoSuite";
inline constexpr std::string_view NOM_DOSSIER_PAR_DEFAUT = "Dossier du Cloud";
inline constexpr int DERNIER_NUMERO_LIBRE = 99;

// True when the texts name the same folder or one lies under the other
// (trailing "/" dropped, byte for byte, nothing resolved).
bool chemins_se_recouvrent(std::string_view a, std::string_view b);

// The local folder name made from a normalised Cloud path.
std::string nom_local_du_dossier(std::string_view distant);

// The form the checks compare: every link resolved, one leading nowhere yet
// included; past the first missing component the rest is taken as written.
fs::path forme_resolue(const fs::path& chemin);

// Refuses the root, the home folder or a parent of it, anything overlapping
// the data directory or another pair's folder; compares the texts as given and
// their resolved forms.
Resultat<void> verifier_choix_dossier(const fs::path& local, const std::optional<fs::path>& maison,
                                      const fs::path& donnees, const std::vector<Paire>& paires);

// base/nom, then "nom 2" … "nom 99": the first that the checks accept.
std::optional<fs::path> nom_libre(const fs::path& base, std::string_view nom, const std::optional<fs::path>& maison,
                                  const fs::path& donnees, const std::vector<Paire>& paires);

// 16 hex digits of FNV-1a 64 over "{distant}|{local}|{ms}".
std::string identifiant_paire(std::string_view distant, std::string_view local, std::int64_t ms);

// The blocking bodies of hors_connexion_ajouter, hors_connexion_ouvrir and
// hors_connexion_arreter.
Resultat<Json> ajouter_paire(std::string_view distant, bool choisir);
Resultat<void> ouvrir_dossier_paire(std::string_view id);
Resultat<Json> arreter_paire(std::string_view id);

}  // namespace velto::hors_connexion
