// The installed clipboard.
#include "socle/presse_papiers.hpp"

namespace velto::socle {

PressePapiers& presse_papiers() {
  static auto* p = new PressePapiers();
  return *p;
}

}  // namespace velto::socle
