// The definition of the host-mode flag.
#include "socle/mode_hote.hpp"

namespace velto::socle {

std::atomic<bool> MODE_HOTE_NATIF{false};

}  // namespace velto::socle
