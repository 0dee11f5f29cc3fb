// The mail client's folder and box commands wired into the dispatcher.
#pragma once

#include <functional>
#include <string>

#include "commun/erreurs.hpp"
#include "commun/json.hpp"

namespace velto::mail {

void enregistrer_commandes_dossiers();

// Runs `corps` on the blocking pool and waits for it; an interrupted task
// answers interne with "La tâche de messagerie s’est interrompue : {}".
Resultat<Json> sur_fil_bloquant(std::function<Resultat<Json>()> corps);

}  // namespace velto::mail
