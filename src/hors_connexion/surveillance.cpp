// The watcher of the offline folders: changes that settle become pass requests.
#include "hors_connexion/surveillance.hpp"

namespace velto::hors_connexion {

void surveiller_hors_connexion() {}

}  // namespace velto::hors_connexion
