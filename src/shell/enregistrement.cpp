#include "shell/enregistrement.hpp"

#include "comptes/commandes_comptes.hpp"
#include "comptes/platform.hpp"
#include "mail/commandes_mail.hpp"
#include "mail/lecture_commandes.hpp"

namespace velto::shell {

// Each subsystem adds its own registration call here when its commands land.
void enregistrer_toutes_les_commandes() {
  comptes::enregistrer_commandes_comptes();
  comptes::enregistrer_commandes_services();
  mail::enregistrer_commandes_mail();
  mail::enregistrer_commandes_lecture();
}

}  // namespace velto::shell
