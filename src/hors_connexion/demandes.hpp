// Requests for offline passes: any thread asks, the background loop takes them.
#pragma once

#include <chrono>
#include <optional>
#include <set>
#include <string>

#include "commun/temps.hpp"

namespace velto::hors_connexion {

// What the loop is asked to run: some pairs by id, or all of them.
struct Demande {
  std::set<std::string> ids;
  bool toutes = false;
};

// Asks for a pass of pair `id`, or of every pair when there is none. Never
// blocks for long; requests accumulate until the loop takes them.
void demander_passage(std::optional<std::string> id = std::nullopt);

// Waits until a request is there or `secondes` of `horloge` went by, and
// takes it. A wait that ends with nothing asked answers every pair.
Demande attendre_demande(std::chrono::seconds secondes, Horloge& horloge = horloge_systeme());

// Drops every request not taken yet (tests start each case from none).
void oublier_demandes();

}  // namespace velto::hors_connexion
