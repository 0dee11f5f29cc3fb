#include "comptes/oubli.hpp"

namespace velto::comptes {

CrochetsComptes& crochets_comptes() {
  static auto* c = new CrochetsComptes;
  return *c;
}

}  // namespace velto::comptes
