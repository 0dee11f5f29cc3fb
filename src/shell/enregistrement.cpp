#include "shell/enregistrement.hpp"

namespace velto::shell {

// Each subsystem adds its own registration call here when its commands land.
void enregistrer_toutes_les_commandes() {}

}  // namespace velto::shell
