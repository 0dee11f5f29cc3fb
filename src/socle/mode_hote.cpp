// The definition of the host-mode flag.
#include "socle/mode_hote.hpp"

namespace velto::shell {

std::atomic<bool> MODE_HOTE_NATIF{false};

}  // namespace velto::shell
