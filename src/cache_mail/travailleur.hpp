// The background worker of the mail copy: its wait, its passes over the copied
// boxes (folder lists, stale folders, refreshes, compaction) and the fetching
// of bodies ahead of the user.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cache_mail/copie.hpp"
#include "commun/erreurs.hpp"
#include "mail/lecture/lecture_corps.hpp"

namespace velto::cache_mail {

// The longest wait between two passes.
inline constexpr std::chrono::seconds ATTENTE_PASSE{120};
// Messages per body batch, attempts per message, the pause between two batches
// of one box, and the time of the whole body phase of a pass.
inline constexpr std::size_t LOT_CORPS = 10;
inline constexpr std::int64_t ESSAIS_CORPS = 3;
inline constexpr std::chrono::seconds PAUSE_CORPS{2};
inline constexpr std::chrono::seconds DUREE_CORPS{90};

// The thread's body: waits, then makes a pass, for ever; returns at once when
// the context is not set.
void travailleur_cache_mail();

// Waits until woken or ATTENTE_PASSE has gone by on the context's clock, then
// lowers the wake flag.
void attendre_reveil(CopieMails& c);
// One pass over the copied boxes (nothing when the copy is off or no box is known).
void passe_copie(CopieMails& c);

// The sentence of an error text: what follows its first ": ", or all of it.
std::string_view phrase_erreur(std::string_view erreur);
// Records a box's error as the last error; a network error marks the server
// silent, a refused or missing password takes the box out of the copied set.
void noter_erreur_copie(std::string_view boite, std::string_view erreur);

// Fetches the bodies of `uids` of one folder on one session with one SELECT,
// in order, stopping at the first failure (its uid in `echec`).
Resultat<void> recopier_corps(std::string_view boite, std::string_view dossier, const std::vector<std::uint32_t>& uids,
                              std::vector<std::pair<std::uint32_t, mail::MailBodyDto>>& corps,
                              std::optional<std::uint32_t>& echec);

}  // namespace velto::cache_mail
