// Wires the offline folders' commands into the dispatcher.
#pragma once

namespace velto::hors_connexion {

void enregistrer_commandes_hors_connexion();

}  // namespace velto::hors_connexion
