// The photo-backup commands, which this platform refuses.
#pragma once

#include <string_view>

namespace velto::services {

inline constexpr std::string_view REFUS_PHOTOS = "La sauvegarde des photos n’existe que sur téléphone Android.";

void enregistrer_commandes_photos();

}  // namespace velto::services
