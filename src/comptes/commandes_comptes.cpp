#include "comptes/commandes_comptes.hpp"

#include "comptes/boites.hpp"
#include "comptes/credentials_commandes.hpp"
#include "comptes/jumelage.hpp"

namespace velto::comptes {

void enregistrer_commandes_comptes() {
  enregistrer_commandes_credentials();
  enregistrer_commandes_boites();
  enregistrer_commandes_jumelage();
}

}  // namespace velto::comptes
