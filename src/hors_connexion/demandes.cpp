// Requests for offline passes: one lock over the asked ids and the all-pairs flag.
#include "hors_connexion/demandes.hpp"

#include <condition_variable>
#include <mutex>
#include <utility>

namespace velto::hors_connexion {
namespace {

struct DemandePassage {
  std::mutex verrou;
  std::condition_variable cv;
  Demande en_attente;
};

// Left allocated until the process ends, so a late request still finds a valid mutex and condition
// variable.
DemandePassage& demandes() {
  static auto* d = new DemandePassage;
  return *d;
}

}  // namespace

void demander_passage(std::optional<std::string> id) {
  auto& d = demandes();
  {
    std::lock_guard verrou(d.verrou);
    // The set merges repeated ids, and a request for all pairs keeps the ids already there.
    if (id) d.en_attente.ids.insert(std::move(*id));
    else d.en_attente.toutes = true;
  }
  d.cv.notify_all();
}

Demande attendre_demande(std::chrono::seconds secondes, Horloge& horloge) {
  auto& d = demandes();
  const auto echeance = horloge.monotone() + secondes;
  std::unique_lock verrou(d.verrou);
  // The predicate reads the stored state, so a request made before the wait began also counts.
  const bool demandee = horloge.attendre_jusqua(verrou, d.cv, echeance, [&] {
    return d.en_attente.toutes || !d.en_attente.ids.empty();
  });
  if (!demandee) return Demande{{}, true};
  // Taking and clearing happen under the same lock, so a request arriving meanwhile stays for the
  // next call.
  return std::exchange(d.en_attente, Demande{});
}

void oublier_demandes() {
  auto& d = demandes();
  std::lock_guard verrou(d.verrou);
  d.en_attente = Demande{};
}

}  // namespace velto::hors_connexion
