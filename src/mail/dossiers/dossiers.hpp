// Folders of a mail box: the listing with its counters (LIST-STATUS, then
// plain LIST with STATUS per folder, then EXAMINE and SEARCH UNSEEN), opening a
// folder, and the folder commands' bodies (the name rules and quoting are in
// noms_dossiers.hpp).
// Folder names are used exactly as the server writes them (no decoding).
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "mail/dossiers/noms_dossiers.hpp"
#include "mail/enregistrements_mail.hpp"
#include "mail/imap/imap.hpp"
#include "mail/imap/reserve_imap.hpp"

namespace velto::mail {

// "5-Mar-2024".
std::string date_imap(std::chrono::year_month_day jour);
// Wall-clock milliseconds since the epoch, 0 before it, saturated on overflow.
std::int64_t instant_ms();

// SELECT; NO gives dossier_introuvable.
ResultatMail<void> selectionner_dossier(imap::Session& session, std::string_view dossier);

// A session of the box with the folder selected (closed when the selection
// fails). A folder name that cannot be quoted is refused before any connection.
ResultatMail<PoigneeSession> session_sur_dossier(std::string_view utilisateur, std::string_view dossier);

// Runs `travail` on a session of the box with the folder selected: given back
// after success, closed after any failure.
template <typename T, typename F>
ResultatMail<T> avec_dossier(std::string_view utilisateur, std::string_view dossier, F&& travail) {
  auto poignee = session_sur_dossier(utilisateur, dossier);
  if (!poignee) return std::unexpected(poignee.error());
  ResultatMail<T> r = travail(*poignee->session);
  if (r)
    rendre_session(std::move(*poignee));
  else
    fermer_session(std::move(*poignee));
  return r;
}
imap::Resultat<void> abonner_dossier(imap::Session& session, std::string_view nom);
imap::Resultat<void> desabonner_dossier(imap::Session& session, std::string_view nom);
imap::Resultat<void> supprimer_dossier_imap(imap::Session& session, std::string_view nom);

// The folders with their counters, in the server's order.
ResultatMail<std::vector<MailFolderDto>> lister_dossiers(imap::Session& session);
// The plain-LIST form (no counters read).
imap::Resultat<std::vector<MailFolderDto>> lister_dossiers_simple(imap::Session& session);
// With a session of the reserve: given back after success, closed after failure.
ResultatMail<std::vector<MailFolderDto>> lister_dossiers_compte(std::string_view utilisateur);

// Blocking bodies of the folder commands.
ResultatMail<std::vector<MailFolderDto>> corps_lister_dossiers(std::string_view utilisateur);
ResultatMail<void> corps_creer_dossier(std::string_view utilisateur, std::string_view dossier);
ResultatMail<void> corps_supprimer_dossier(std::string_view utilisateur, std::string_view dossier,
                                           const std::optional<std::string>& corbeille);
ResultatMail<void> corps_renommer_dossier(std::string_view utilisateur, std::string_view dossier,
                                          std::string_view cible);

}  // namespace velto::mail
