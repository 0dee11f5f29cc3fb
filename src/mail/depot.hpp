// Storing a message in a folder with APPEND: the message bytes as a
// synchronising literal, the flags and the date it is to carry.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "mail/imap.hpp"

namespace velto::mail {

// APPEND {folder} ({flags}) ["{date}"] {n}, then the bytes after the server's
// "+". `date` is already in the APPEND form ("05-Mar-2024 10:00:00 +0100").
// The tagged OK is kept, so that its response code ([APPENDUID …]) can be read.
imap::Resultat<imap::Reponse> deposer_message(imap::Session& session, std::string_view dossier, std::string_view octets,
                                              const std::vector<std::string>& drapeaux,
                                              const std::optional<std::string>& date);

// True when the tagged OK of an APPEND carries [APPENDUID …].
bool a_uid_depose(const imap::Reponse& fin);

}  // namespace velto::mail
