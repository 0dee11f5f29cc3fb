// The installed clipboard.
#include "socle/presse_papiers.hpp"

namespace velto::shell {

PressePapiers& presse_papiers() {
  static auto* p = new PressePapiers();
  return *p;
}

}  // namespace velto::shell
