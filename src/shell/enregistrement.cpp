#include "shell/enregistrement.hpp"

#include "mail/commandes_mail.hpp"

namespace velto::shell {

// Each subsystem adds its own registration call here when its commands land.
void enregistrer_toutes_les_commandes() {
  mail::enregistrer_commandes_mail();
}

}  // namespace velto::shell
