// The vault's interface commands of status, unlocking and synchronisation,
// and the start of the periodic synchronisation at setup.
#pragma once

namespace velto::coffre {

void enregistrer_commandes_coffre();

}  // namespace velto::coffre
