// The folder refresh of the mail copy and the IMAP operations it sends: the
// folder STATUS and its reading, the searches, the flag reads and the header
// fetch by batches.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "cache_mail/stockage.hpp"
#include "commun/erreurs.hpp"
#include "mail/enregistrements_mail.hpp"
#include "mail/imap/imap.hpp"

namespace velto::cache_mail {

// Uids per header fetch, and the pause between two fetches.
inline constexpr std::size_t LOT_ENTETES = 200;
inline constexpr std::chrono::milliseconds PAUSE_LOTS{300};
// Uids per flag read when the flags are read in full.
inline constexpr std::size_t LOT_DRAPEAUX = 1000;
// Without modification sequences, how long a full flag read of a folder lets
// an unchanged STATUS stand for an unchanged folder.
inline constexpr std::int64_t FRAICHEUR_DRAPEAUX_MS = 10 * 60 * 1000;
// The format of a state written by a complete refresh.
inline constexpr std::uint32_t FORMAT_ETAT = 2;

inline constexpr std::string_view TEXTE_STATUT_ILLISIBLE = "L’état du dossier est illisible.";

struct StatutDossier {
  std::uint32_t messages = 0;
  std::uint32_t uidnext = 0;
  std::uint32_t uidvalidity = 0;
  std::optional<std::uint64_t> highestmodseq;
  bool operator==(const StatutDossier&) const = default;
};

// The pieces of `texte` between ASCII white space, empty ones dropped.
std::vector<std::string> couper_aux_blancs(std::string_view texte);

// Sends STATUS for `chemin` (with HIGHESTMODSEQ when asked) and answers the raw
// text of its untagged lines.
Resultat<std::string> statut_dossier(mail::imap::Session& session, std::string_view chemin, bool avec_modseq);
// The first line of the answer that begins with "* STATUS" (its CR dropped).
std::optional<std::string_view> ligne_statut(std::string_view texte);
// The first "* STATUS" line of the answer, its items after the last "(".
Resultat<StatutDossier> lire_statut(std::string_view texte);
// The unsigned number after the first item (but the last) named `nom`.
std::optional<std::uint64_t> valeur_statut(const std::vector<std::string>& items, std::string_view nom);

// "UID SEARCH {criteres}" on a session of the box with the folder selected.
Resultat<std::set<std::uint32_t>> chercher_recents(std::string_view boite, std::string_view dossier,
                                                   std::string_view critere);
Resultat<std::set<std::uint32_t>> chercher_alertes(std::string_view boite, std::string_view dossier,
                                                   std::string_view criteres);
// The uids matching `critere`, to count the messages of a folder.
Resultat<std::set<std::uint32_t>> compter_messages(std::string_view boite, std::string_view dossier,
                                                   std::string_view critere);
// The urgency criteria, with the alert criterion before them for format 0.
std::string criteres_alertes(std::uint32_t format);

// "UID FETCH {ensemble} (UID FLAGS)", with "(CHANGEDSINCE n)" when a sequence is given.
Resultat<std::vector<DrapeauxUid>> relire_drapeaux_dossier(mail::imap::Session& session, std::string_view ensemble,
                                                           std::optional<std::uint64_t> modseq);
Resultat<std::vector<DrapeauxUid>> lire_tous_drapeaux(std::string_view boite, std::string_view dossier,
                                                      std::uint64_t modseq);
// The flags of the uid set on a session of the box with the folder selected.
Resultat<std::vector<DrapeauxUid>> lire_drapeaux_uids(std::string_view boite, std::string_view dossier,
                                                      std::string_view ensemble);
// The flags of `uids` read by LOT_DRAPEAUX, each read on a session of its own
// and applied to the copy's headers while the generation holds.
Resultat<void> drapeaux_par_lots(std::string_view boite, std::string_view dossier, std::string_view cle_dossier,
                                 std::uint64_t generation, const std::vector<std::uint32_t>& uids);

// The headers and previews of `uids`, in their order; no command without uid.
Resultat<std::vector<mail::MailHeaderDto>> entetes_et_extraits(mail::imap::Session& session, std::string_view dossier,
                                                               const std::vector<std::uint32_t>& uids);
// `entetes_et_extraits` on a session of the box with the folder selected.
Resultat<std::vector<mail::MailHeaderDto>> entetes_lot(std::string_view boite, std::string_view dossier,
                                                       const std::vector<std::uint32_t>& uids);
// The headers of `uids` fetched by LOT_ENTETES, each batch by `entetes_lot`
// (its own session, taken, the folder selected, given back before the next
// batch) and stored before the next is asked; with `pauser`, the clock's
// PAUSE_LOTS between two batches. Stops, with success, before a batch once the
// generation is no longer `generation`. No session without uid.
Resultat<void> entetes_par_lots(std::string_view boite, std::string_view dossier, std::string_view cle_dossier,
                                std::uint64_t generation, const std::vector<std::uint32_t>& uids, bool pauser);

// Brings the copy of one folder of the box (its key) up to date. With
// `attendre` false a folder being refreshed is left at once (success).
// `generation` is the one the caller's work began under (by default the
// present one): once it has changed, nothing is sent or written (success).
Resultat<void> rafraichir_dossier(std::string_view boite, std::string_view dossier, bool attendre,
                                  std::optional<std::uint64_t> generation = std::nullopt);

}  // namespace velto::cache_mail
