// Wires the account, mail-box and pairing commands into the dispatcher.
#pragma once

namespace velto::comptes {
void enregistrer_commandes_comptes();
}
