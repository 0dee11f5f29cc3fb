// The watcher of the offline folders: changes that settle become pass requests.
#pragma once

namespace velto::hors_connexion {

// The thread "hors-connexion-surveillance": returns only when the watcher
// cannot be made or its notification channel closes.
void surveiller_hors_connexion();

}  // namespace velto::hors_connexion
