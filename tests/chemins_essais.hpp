// Where the tests find the repository, their build folder and the embedded
// interface folder (written at configure time into one generated source, so
// that no other test object carries a path of the machine).
#pragma once
#include <string>

namespace velto::essais {
const std::string& dossier_sources();
const std::string& dossier_construction();
const std::string& dossier_interface();
}  // namespace velto::essais
