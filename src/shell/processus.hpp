// The process facility: restarting the application in place.
#pragma once

#include <string>
#include <vector>

#include "commun/erreurs.hpp"

namespace velto::shell {

// The program and arguments a restart runs: $APPIMAGE when the program runs
// from one (it may just have been replaced by an update), else the running
// executable; the original arguments after the program name.
std::vector<std::string> commande_redemarrage();

// Replaces the process by a new start of the application. Every descriptor
// is close-on-exec, so the new process starts without the old one's bus names
// and sockets. Returns only on failure.
Resultat<void> redemarrer_processus();

}  // namespace velto::shell
