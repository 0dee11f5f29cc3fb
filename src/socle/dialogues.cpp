#include "socle/dialogues.hpp"

namespace velto::shell {

Dialogues& dialogues() {
  static auto* d = new Dialogues();
  return *d;
}

}  // namespace velto::shell
