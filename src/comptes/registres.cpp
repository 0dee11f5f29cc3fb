/*
 * Takes a list of paths and returns without reading it.
 */
#include "comptes/registres.hpp"

namespace velto::comptes {

void retenir_fichiers_choisis(const std::vector<std::string>&) {}

}  // namespace velto::comptes
