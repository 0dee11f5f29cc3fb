// Moving messages between folders of one box, and flagging them deleted.
// UID sets longer than one command line allows are sent as several commands
// over consecutive parts of the set, with the same result for the caller.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "mail/imap/imap.hpp"

namespace velto::mail {

// Moves `uids` from the folder selected on `session` to `cible`: UID MOVE when
// the server offers MOVE, else UID COPY, +FLAGS.SILENT (\Deleted) and UID
// EXPUNGE of exactly those UIDs (UIDPLUS); never a plain EXPUNGE.
std::expected<void, std::string> deplacer_messages(imap::Session& session, const std::vector<std::uint32_t>& uids,
                                                   std::string_view cible);

// UID STORE +FLAGS.SILENT (\Deleted); the caller maps the failure with its step.
imap::Resultat<void> marquer_supprimes(imap::Session& session, const std::vector<std::uint32_t>& uids);

// What follows the UID set in each command (the program's words, a folder name).
using SuiteCommande = std::function<void(imap::Commande&)>;

// Runs "{debut} {part of the set}" then `suite` over consecutive parts of
// `uids`, each line within the bound; stops at the first failure.
imap::Resultat<std::vector<imap::Reponse>> commande_par_morceaux(imap::Session& session, std::string_view debut,
                                                                 const std::vector<std::uint32_t>& uids,
                                                                 const SuiteCommande& suite = {});

}  // namespace velto::mail
