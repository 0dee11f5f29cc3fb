// Wires every subsystem's commands into the dispatcher.
#pragma once

namespace velto::shell {
void enregistrer_toutes_les_commandes();
}
