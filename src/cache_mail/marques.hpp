// The three marks a box carries in the mail copy's context: the user's last
// change, the silent-server mark, and the set of boxes to copy. They are keyed
// by the box key and kept in memory only.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>

#include "cache_mail/copie.hpp"

namespace velto::cache_mail {

// How long a box's server counts as silent after a network failure.
inline constexpr std::chrono::seconds DUREE_SERVEUR_MUET{60};

// Forgets the silent mark, then records the current time as the last change.
void noter_changement(std::string_view boite);
// Unix ms of the last change of a box key (already trimmed and lower-cased), 0 without one.
std::int64_t dernier_changement(std::string_view cle);
Protege<std::map<std::string, std::int64_t>>::Garde verrou_changements();
bool serveur_muet(std::string_view boite);
void marquer_serveur_muet(std::string_view boite);

}  // namespace velto::cache_mail
