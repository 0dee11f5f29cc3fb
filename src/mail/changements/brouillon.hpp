// The blocking body of saving a draft: stored in the drafts folder, found again
// by its Message-ID, the version it replaces removed.
#pragma once

#include <cstdint>
#include <optional>

#include "mail/dossiers/dossiers.hpp"
#include "mail/redaction/redaction.hpp"

namespace velto::mail {

// The new draft's UID, or none when the server does not let it be found.
ResultatMail<std::optional<std::uint32_t>> corps_enregistrer_brouillon(const ArgumentsRedaction& a);

}  // namespace velto::mail
