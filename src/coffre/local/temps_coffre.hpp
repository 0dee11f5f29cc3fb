// The clock every wait and age of the vault reads: the system clock unless a
// test puts its own in place.
#pragma once

#include "commun/temps.hpp"

namespace velto::coffre {

Horloge& horloge_coffre();
// Tests: `horloge` replaces the system clock until called with nullptr.
void utiliser_horloge_coffre(Horloge* horloge);

}  // namespace velto::coffre
