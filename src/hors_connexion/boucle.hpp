// The offline background loop: one cycle over the signed-in account's pairs at
// each request or timer, each pass announced by the "hors-connexion" events.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "commun/json.hpp"
#include "commun/temps.hpp"
#include "hors_connexion/demandes.hpp"
#include "hors_connexion/passage.hpp"

namespace velto::hors_connexion {

inline constexpr std::chrono::seconds PREMIERE_ATTENTE{5};
inline constexpr std::chrono::seconds ATTENTE_ENTRE_CYCLES{60};
// Passes 1, 31, 61… of a pair list the Cloud completely.
inline constexpr std::uint32_t PERIODE_LISTE_COMPLETE = 30;

// The payload of the event "hors-connexion".
struct EvenementHorsConnexion {
  std::string phase;  // "debut" or "fin"
  std::string id;
  std::string nom;
  std::vector<std::string> conflits;
  std::optional<std::string> erreur;
  bool hors_ligne = false;
  std::uint64_t gestes = 0;
  bool premiere = false;
};

// The eight keys in their order.
Json json_evenement(const EvenementHorsConnexion& evenement);

// Sends the event to the interface's window "main".
void emettre_evenement_hors_connexion(const EvenementHorsConnexion& evenement);

// "{:02}-{:02} {:02}h{:02}": day, month, hour and minute of the UTC time
// `ms` shifted by `decalage_minutes`.
std::string horodatage_passage(std::int64_t ms, std::int32_t decalage_minutes);

// The end of a pass that was not stopped, in the account's journal: the pair
// `id` takes the pass's known state, conflicts, problems and outcome (`debut`:
// when it started, Unix ms), and the journal is written. The known state,
// conflicts and problems are moved out of `bilan`; its outcome stays.
void noter_bilan(const fs::path& donnees, std::string_view cle, std::string_view id, BilanPassage& bilan,
                 std::uint64_t debut, const Horloge& horloge);

// One cycle: the account, its journal, the Cloud access, then a pass of each
// pair the request names (every pair when it asks for all).
void executer_cycle(const Demande& demande, Horloge& horloge = horloge_systeme());

// The thread "hors-connexion": first cycle after 5 s, then 60 s after the end
// of each one or sooner on request. Runs while `encore` answers true (always
// in the program).
void boucle_hors_connexion(Horloge& horloge = horloge_systeme(), const std::function<bool()>& encore = {});

// Registers hors_connexion_synchroniser and the start of both offline threads.
void enregistrer_boucle_hors_connexion();

}  // namespace velto::hors_connexion
