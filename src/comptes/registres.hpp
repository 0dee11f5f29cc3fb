// The registries of chosen and openable files that gate the interface's
// access to local files.
#pragma once

#include <string>
#include <vector>

namespace velto::comptes {

// Enters the canonical form of each path among the chosen files (paths
// without a canonical form are left out).
void retenir_fichiers_choisis(const std::vector<std::string>& chemins);

}  // namespace velto::comptes
