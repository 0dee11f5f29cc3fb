// The state of the one-way synchronised folders: its in-memory form and lock,
// the file "synchro-dossiers.json", the deferred writer and the summary.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "commun/erreurs.hpp"
#include "commun/json.hpp"
#include "commun/temps.hpp"

namespace velto::cloud {

inline constexpr std::string_view FICHIER_SYNCHRO = "synchro-dossiers.json";
inline constexpr std::string_view DESTINATION_PAR_DEFAUT = "/Dossiers synchronisés";
inline constexpr std::chrono::milliseconds DELAI_ECRITURE_SYNCHRO{1500};

struct ReglagesSynchro {
  bool actif = false;
  std::string destination{DESTINATION_PAR_DEFAUT};
};

struct Dossier {
  std::string chemin;  // as the folder picker gave it (invalid UTF-8 replaced)
  std::string nom;     // its last component, or `chemin` when it has none
};

// What was sent for one local file.
struct Empreinte {
  std::uint64_t taille = 0;
  std::uint64_t modifie = 0;  // Unix ms
  std::optional<std::string> etag;
  std::optional<std::string> nom;
};

struct Etat {
  ReglagesSynchro reglages;
  std::vector<Dossier> dossiers;
  std::map<std::string, Empreinte> envoyes;  // ascending byte order of the paths
  std::optional<std::string> derniere_erreur;
  std::uint64_t dernier_passage = 0;  // Unix ms, 0 = never
  std::vector<std::string> ecartes;   // files over 8 GiB, each once
};

// The strict reader: absent keys take their defaults; a duplicate key, a missing
// member, a wrong type or trailing text refuses the whole file.
Resultat<Etat> lire_etat_synchro(std::string_view octets);
// One compact line, keys in the file's fixed order, non-ASCII as UTF-8.
std::string encoder_etat_synchro(const Etat& etat);

// "<data folder>/synchro-dossiers.json", the folder made (0700) when missing.
Resultat<std::filesystem::path> fichier_etat_synchro();

// The lock around the state, and the state itself (loaded on first access).
// Callers hold the lock for the time they read or change the state.
std::mutex& verrou_etat_synchro();
Etat& etat_synchro(const std::lock_guard<std::mutex>& tenu);

// Writes the state now: "Écriture impossible : {}", "Enregistrement
// impossible : {}" or the data folder's texts.
Resultat<void> ecrire_etat_synchro();
// Records a change and makes sure one write follows, 1.5 s after the first
// change of a burst.
void marquer_etat_modifie();
// The exit step: writes when a change is unwritten, errors dropped.
void ecrire_etat_synchro_si_modifie();

// The summary the interface shows (the state file's keys).
Json resumer_etat_synchro();

// True when `chemin` is `dossier` or lies below it (byte-wise).
bool est_sous(std::string_view chemin, std::string_view dossier);

// The clock of the folder-sync state (report times, the deferred writer's wait).
Horloge& horloge_synchro();
// Tests: another clock (nullptr: the system's), and a state to load again.
void utiliser_horloge_synchro(Horloge* horloge);
void oublier_etat_synchro_pour_essais();
// Deferred writer threads started and not yet finished.
int ecrivains_synchro_en_cours();

}  // namespace velto::cloud
