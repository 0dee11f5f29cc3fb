// Storing a message in a folder with APPEND: the message bytes as a
// synchronising literal, the flags and the date it is to carry.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "mail/dossiers/dossiers.hpp"
#include "mail/imap/imap.hpp"

namespace velto::mail {

// APPEND {folder} ({flags}) ["{date}"] {n}, then the bytes after the server's
// "+". `date` is already in the APPEND form ("05-Mar-2024 10:00:00 +0100").
// The tagged OK is kept, so that its response code ([APPENDUID …]) can be read.
imap::Resultat<imap::Reponse> deposer_message(imap::Session& session, std::string_view dossier, std::string_view octets,
                                              const std::vector<std::string>& drapeaux,
                                              const std::optional<std::string>& date);

// True when the tagged OK of an APPEND carries [APPENDUID …].
bool a_uid_depose(const imap::Reponse& fin);

// A folder the program stores a composed message in (drafts, sent copy): not
// empty, no double quote, no backslash, no control character (C0, DEL, C1).
ResultatMail<void> verifier_dossier_depot(std::string_view dossier);

// The numbers of the "* SEARCH" lines of a UID SEARCH, in their order.
std::vector<std::uint32_t> uids_trouves(const imap::Reponses& r);

}  // namespace velto::mail
