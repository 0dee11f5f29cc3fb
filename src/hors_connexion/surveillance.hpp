// The watcher of the offline folders: changes that settle become pass requests.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "commun/temps.hpp"

namespace velto::hors_connexion {

// The account and the journal are read again after this long.
inline constexpr std::chrono::seconds RAFRAICHISSEMENT_SURVEILLANCE{15};
// The longest wait for a notification.
inline constexpr std::chrono::milliseconds ATTENTE_NOTIFICATION{500};
// A pair's pass is asked for once its last change is this old, in whole seconds.
inline constexpr std::chrono::seconds CALME_AVANT_PASSAGE{4};

// What the watcher runs on; the defaults are the process's own.
struct ReglagesSurveillance {
  Horloge* horloge = &horloge_systeme();
  // Once set, the body returns at its next turn.
  const std::atomic<bool>* arret = nullptr;
  // Asks for a pass of one pair (demander_passage when empty).
  std::function<void(const std::string&)> demander;
  // The longest real wait inside one wait for a notification: a clock driven
  // by hand moves between two of them.
  std::chrono::milliseconds tranche = ATTENTE_NOTIFICATION;
  // Counts each real wait once what it brought is taken into account.
  std::atomic<std::uint64_t>* attentes_finies = nullptr;
};

// The thread "hors-connexion-surveillance": returns only when the watcher
// cannot be made or its notification channel closes.
void surveiller_hors_connexion();
// The same body on other settings; it also returns once `arret` is set.
void surveiller_hors_connexion(const ReglagesSurveillance& reglages);

// The names of `chemin` below the folder `dossier`, compared name by name;
// nothing when it does not lie in it (the folder itself gives no name).
std::optional<std::vector<std::string>> noms_sous_dossier(std::string_view dossier, std::string_view chemin);

}  // namespace velto::hors_connexion
