#include "shell/enregistrement.hpp"

#include "comptes/platform.hpp"

namespace velto::shell {

// Each subsystem adds its own registration call here when its commands land.
void enregistrer_toutes_les_commandes() {
  comptes::enregistrer_commandes_services();
}

}  // namespace velto::shell
