// The state and settings of the mail copy as the interface sees them: the
// records of its state and estimate, the duration check, the compaction rule,
// the statistics, and the blocking parts of the state, settings, emptying,
// per-box duration and estimate commands.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cache_mail/copie.hpp"
#include "commun/erreurs.hpp"
#include "commun/json.hpp"

namespace velto::cache_mail {

inline constexpr std::string_view TEXTE_DUREE_INCONNUE = "Durée inconnue : 1, 3, 6 ou 12 mois, ou tous les mails.";
inline constexpr std::string_view TEXTE_COPIE_PAS_PRETE = "La copie des mails n’est pas prête.";
// The size of a message the estimate assumes while too few are cached.
inline constexpr std::uint64_t TAILLE_MESSAGE_SUPPOSEE = 20000;
// Cached messages from which an average is trusted.
inline constexpr std::uint64_t MESSAGES_POUR_MOYENNE = 50;

struct EtatBoiteCopie {
  std::string adresse;
  std::uint32_t mois = 0;
  std::uint64_t messages = 0;
  std::uint64_t corps = 0;
  std::uint64_t octets = 0;
  bool operator==(const EtatBoiteCopie&) const = default;
};

struct EtatCopie {
  bool disponible = false;
  bool actif = false;
  std::uint32_t mois = 0;
  std::uint64_t octets = 0;
  std::uint64_t messages = 0;
  std::uint64_t corps = 0;
  std::optional<std::string> derniere_synchro;
  bool en_cours = false;
  std::optional<std::string> derniere_erreur;
  std::vector<EtatBoiteCopie> boites;
};

struct EstimationCopie {
  std::uint64_t messages = 0;
  std::uint64_t octets = 0;
  std::uint64_t octets_actuels = 0;
  std::optional<std::uint64_t> place_libre;
};

Json json_etat_copie(const EtatCopie& e);
Json json_estimation(const EstimationCopie& e);

Resultat<void> verifier_duree(std::uint32_t mois);
// Whether going from `ancien` to `nouveau` months asks for a compaction
// (0, every message, counting as longer than any duration).
bool compaction_demandee(std::uint32_t ancien, std::uint32_t nouveau);
// Unix ms as "YYYY-MM-DDTHH:MM:SSZ", none past year 9999.
std::optional<std::string> instant_rfc3339(std::int64_t ms);

// One record per box that has cached folders (their `mois` 0), by address.
Resultat<std::vector<EtatBoiteCopie>> statistiques_copie(Copie& copie);
// All messages, and those with a body.
Resultat<std::pair<std::uint64_t, std::uint64_t>> compter_copie(Copie& copie);
// The state, with the given boxes listed even when nothing of them is cached;
// never fails and never creates the database.
EtatCopie etat_copie(const std::vector<std::string>& boites);

// The blocking parts of the commands.
Resultat<EtatCopie> regler_copie(bool actif, std::uint32_t mois);
Resultat<EtatCopie> vider_copie();
Resultat<EtatCopie> regler_duree_boite(std::string_view boite, std::uint32_t mois);
Resultat<EstimationCopie> estimer_copie(std::string_view boite, std::uint32_t mois);

// The estimate's average size of a message of `adresse` from the statistics.
std::uint64_t taille_moyenne(const std::vector<EtatBoiteCopie>& stats, std::string_view adresse);
// `messages` × `moyenne`, held at the largest value on overflow.
std::uint64_t produit_borne(std::uint64_t messages, std::uint64_t moyenne);

}  // namespace velto::cache_mail
