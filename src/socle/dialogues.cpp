/*
 * Holds the process-wide dialog slots, created on first use and never destroyed.
 */
#include "socle/dialogues.hpp"

namespace velto::socle {

Dialogues& dialogues() {
  static auto* d = new Dialogues();
  return *d;
}

}  // namespace velto::socle
