// The attachment and read-receipt records of an opened message.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace velto::mail {

// The id is the dotted position of the part in the message, such as "2.1"; contentId has its angle
// brackets removed.
struct MailAttachmentDto {
  std::string id;
  std::string filename;
  std::string mimeType;
  std::uint32_t size = 0;
  bool inline_ = true;
  std::optional<std::string> contentId;
  bool operator==(const MailAttachmentDto&) const = default;
};

// Two receipts are equal when all three fields match.
struct ReadReceiptDto {
  std::string finalRecipient;
  std::string disposition;
  std::optional<std::string> originalMessageId;
  bool operator==(const ReadReceiptDto&) const = default;
};

}  // namespace velto::mail
