// The offline-folder look: our icon and ".directory" on a pair's local folder.
#include "hors_connexion/decoration.hpp"

namespace velto::hors_connexion {

void poser_icone_dossier(const fs::path&, const fs::path&) {}

void retirer_icone_dossier(const fs::path&) {}

}  // namespace velto::hors_connexion
