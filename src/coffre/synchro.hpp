// The vault's synchronisation with its cloud copy "coffre.bin": the cycles of
// fetch, merge, conditional upload and write-back, the job that checks the
// account and the situation first, the single-flight launcher, the periodic
// thread, and the clean-up of pairing files.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "coffre/etat_coffre.hpp"
#include "coffre/local/mod.hpp"
#include "commun/erreurs.hpp"
#include "commun/temps.hpp"

namespace velto::coffre {

inline constexpr int CYCLES_SYNCHRO = 3;
inline constexpr int ESSAIS_ENVOI = 3;
inline constexpr std::chrono::seconds PREMIERE_SYNCHRO{20};
inline constexpr std::chrono::seconds INTERVALLE_SYNCHRO{300};

inline constexpr std::string_view TEXTE_PARTAGE_AUTRE_CLE =
    "Le coffre de votre Cloud ne s’ouvre pas avec la clé de cet appareil.";
inline constexpr std::string_view TEXTE_SANS_VERSION =
    "Le Cloud ne donne pas la version du coffre : synchronisation impossible.";
inline constexpr std::string_view TEXTE_ECRITURES_SIMULTANEES =
    "D’autres appareils écrivent en même temps : la synchronisation reprendra dans un instant.";

// "appairage-{nom}.json" in the vault folder.
std::string nom_fichier_appairage(std::string_view nom);

// The time at which the last cycle started, or the first error.
Resultat<std::uint64_t> synchroniser_coffre(const CoffreOuvert& coffre);
// None when there is nothing to do (no account, no key, a situation not ready).
Resultat<std::optional<std::uint64_t>> tache_synchro();
// The job now; its failure recorded; the synchronisation status.
Resultat<EtatSynchro> coffre_synchroniser();

// Starts the save task on the shared runtime unless one runs; a request made
// while it runs gives it one more run.
void demander_synchro();
// True while a save task exists.
bool synchro_en_cours();

// PREMIERE_SYNCHRO, then a request every INTERVALLE_SYNCHRO, through `horloge`'s pauses, until `arret`.
void boucle_synchro_periodique(Horloge& horloge, const std::function<void()>& demander, const std::atomic<bool>& arret);
// The periodic thread's body: never returns.
void synchro_coffre_periodique();

// Deletes that pairing file from the cloud, then forgets the name in the local file.
Resultat<void> suivre_fichier_appairage(const StoredAccount& compte, std::string_view nom);

// Tests: called before each read of the cloud copy and right after it, and
// when the save task has found no request pending, just before it ends.
enum class EtapeSynchro { AvantLecture, ApresLecture, FinDeTache };
void crochet_synchro_pour_essais(std::function<void(EtapeSynchro)> crochet);

}  // namespace velto::coffre
