// The blocking body of sending a composed message, and the copy it leaves in
// the box's sent folder.
#pragma once

#include <string_view>

#include "mail/dossiers/dossiers.hpp"
#include "mail/redaction/redaction.hpp"
#include "mail/smtp/smtp.hpp"

namespace velto::mail {

// Stores the sender's copy, flagged \Seen, in `dossier` of the box.
ResultatMail<void> copier_dans_envoyes(std::string_view adresse, std::string_view dossier, std::string_view octets);

// Submits the message; true when its copy is also in `sentFolder`, false when
// it was sent without one. An error means the message has not left.
ResultatMail<bool> corps_envoyer(const ArgumentsRedaction& a, const AccesSmtp& acces = {});

}  // namespace velto::mail
