// The process's host-mode flag: whether it serves the vault's browser extension.
#pragma once

#include <atomic>

namespace velto::socle {

// True once the process serves the browser extension; never reset.
extern std::atomic<bool> MODE_HOTE_NATIF;

}  // namespace velto::socle
