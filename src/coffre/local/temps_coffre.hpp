// The clock every wait and age of the vault reads: the system clock unless a
// test puts its own in place.
#pragma once

#include <cstdint>

#include "commun/temps.hpp"

namespace velto::coffre {

Horloge& horloge_coffre();
// Tests: `horloge` replaces the system clock until called with nullptr.
void utiliser_horloge_coffre(Horloge* horloge);

// The vault clock's Unix time in milliseconds.
inline std::uint64_t maintenant_coffre() { return static_cast<std::uint64_t>(horloge_coffre().maintenant_ms()); }

}  // namespace velto::coffre
