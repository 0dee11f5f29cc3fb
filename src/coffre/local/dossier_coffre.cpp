// The vault's folder in the data folder, on its own so that the browser
// extension's host links nothing else of the vault.
#include "coffre/local/mod.hpp"

#include "commun/chemins.hpp"

namespace velto::coffre {

Resultat<fs::path> dossier_coffre() {
  auto d = dossier_donnees();
  if (!d) return std::unexpected(std::string(TEXTE_DOSSIER_INTROUVABLE));
  return *d / NOM_DOSSIER_COFFRE;
}

}  // namespace velto::coffre
