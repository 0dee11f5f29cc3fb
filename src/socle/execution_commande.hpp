// Which run of a command handler the calling thread is serving, so that a
// lower layer can keep a state for the length of one command.
#pragma once

#include <cstdint>

namespace velto::socle {

// A number of its own for each run of a handler by the dispatcher (a command
// run inside another one's wait on the GUI thread gets its own, and the outer
// number comes back when it ends); 0 outside any handler. A handler's work
// handed to another thread runs there outside it.
std::uint64_t execution_commande();

// Called on the handler's thread as each run ends, with that run's number, so
// that what a lower layer kept for the run goes with it. One slot for the
// process; nullptr empties it.
using FinExecution = void (*)(std::uint64_t execution);
void definir_fin_execution(FinExecution fin);

}  // namespace velto::socle
