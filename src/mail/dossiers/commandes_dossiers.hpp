// The mail client's folder and box commands wired into the dispatcher.
#pragma once

namespace velto::mail {

void enregistrer_commandes_dossiers();

}  // namespace velto::mail
