/*
 * Registration entry point that hands over to the mail-box commands.
 */
#include "comptes/commandes_comptes.hpp"

#include "comptes/boites.hpp"

namespace velto::comptes {

void enregistrer_commandes_comptes() { enregistrer_commandes_boites(); }

}  // namespace velto::comptes
