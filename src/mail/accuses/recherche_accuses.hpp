// Finding the read receipts a box received for one message it sent: one
// SEARCH of INBOX, examined read-only on each call, one header FETCH of the
// newest candidates, one whole FETCH of the small receipts among them; the
// blocking body of mail_find_read_receipts.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "commun/json.hpp"
#include "mail/enregistrements_mail.hpp"
#include "mail/lecture/lecture_imap.hpp"

namespace velto::mail {

inline constexpr std::size_t candidats_max_accuses = 20;
inline constexpr std::uint32_t taille_max_accuse = 262144;  // RFC822.SIZE of a candidate fetched whole

struct AccuseTrouve {
  std::string folder;
  std::uint32_t uid = 0;
  std::vector<MailAddressDto> from;
  std::string date;
  std::string finalRecipient;
  std::string disposition;
  std::optional<std::string> originalMessageId;
};
Json json_accuse_trouve(const AccuseTrouve& a);

// The search criteria for the bare identifier (printable ASCII).
imap::Commande recherche_accuses(std::string_view identifiant);

// The receipt one FETCH item holds, when it refers to `identifiant` (bare).
std::optional<AccuseTrouve> lire_rapport_accuse(const std::vector<MailHeaderDto>& candidats,
                                                std::string_view identifiant, const ElementsFetch& item);

std::expected<std::vector<AccuseTrouve>, std::string> chercher_accuses(std::string_view adresse,
                                                                       std::string_view message_id);

}  // namespace velto::mail
