// The accounts' slots, filled at start-up.
#include "comptes/crochets_comptes.hpp"

namespace velto::comptes {

CrochetsComptes& crochets_comptes() {
  static auto* c = new CrochetsComptes;
  return *c;
}

void oublier_sessions_mail(const std::optional<std::string>& adresse) {
  if (auto& f = crochets_comptes().oublier_sessions) f(adresse);
}

}  // namespace velto::comptes
