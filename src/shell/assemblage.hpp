// What the application's assembly needs that involves no display.
#pragma once

#include "commun/erreurs.hpp"
#include "configuration/contexte.hpp"

namespace velto::shell {

// The default window icon of the configuration (RGBA, width × height × 4
// bytes); "icône par défaut" when the configuration has none.
Resultat<configuration::IconeBrute> icone_par_defaut(const configuration::Contexte& contexte);

}  // namespace velto::shell
