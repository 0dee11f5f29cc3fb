// The reading commands of the mail client.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace velto::mail {

// mail_list_messages, mail_fetch_message, mail_fetch_attachment,
// mail_open_attachment, mail_save_attachment.
void enregistrer_commandes_lecture();

// The folder of the copies of one attachment of one message:
// 16 hex digits of SipHash-1-3 (zero key) over the four arguments.
std::string cle_piece_jointe(std::string_view utilisateur, std::string_view dossier, std::uint32_t uid,
                             std::string_view id);

}  // namespace velto::mail
