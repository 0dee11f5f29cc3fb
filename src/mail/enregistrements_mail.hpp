// The mail records that travel to the interface as JSON and are stored as the
// same JSON text by the mail cache: an address, one message of a list, one
// folder. Writers emit compact JSON with the members in the order below;
// readers take the members in any order, ignore unknown ones, refuse a member
// given twice, and give the later members their defaults so that records
// stored by earlier versions still read.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "commun/json.hpp"

namespace velto::mail {

struct MailAddressDto {
  std::string email;
  std::optional<std::string> name;
  bool operator==(const MailAddressDto&) const = default;
};

struct MailHeaderDto {
  std::uint32_t uid = 0;
  std::string folder;
  std::string subject;
  std::vector<MailAddressDto> from, to, cc, bcc, replyTo;
  std::string date;  // RFC 3339, UTC, whole seconds, "Z"
  std::optional<std::string> messageId, inReplyTo;
  std::vector<std::string> references;
  std::uint32_t size = 0;
  bool seen = false, answered = false, flagged = false, draft = false, deleted = false;
  std::uint32_t attachmentCount = 0;
  std::string preview;
  bool previewIsHtml = false;
  std::vector<MailAddressDto> readReceiptTo;
  std::optional<std::string> returnPath;
  bool bulk = false, isReadReceipt = false, mdnSent = false;
  std::vector<std::string> fraudAlert;
  bool urgent = false;
  bool operator==(const MailHeaderDto&) const = default;
};

struct MailFolderDto {
  std::string path;
  std::optional<std::string> delimiter;
  std::vector<std::string> attributes;
  bool selectable = true;
  std::uint32_t total = 0, unseen = 0;
  bool operator==(const MailFolderDto&) const = default;
};

Json json_adresse(const MailAddressDto& a);
Json json_entete(const MailHeaderDto& e);
Json json_dossier(const MailFolderDto& d);
template <typename T, typename F>
Json json_liste(const std::vector<T>& v, F f) {
  Json r = Json::array();
  for (const auto& x : v) r.push_back(f(x));
  return r;
}

// Readers of a parsed value; errors are the reader's own text.
std::expected<MailAddressDto, std::string> lire_adresse(const Json& j);
std::expected<MailHeaderDto, std::string> lire_entete(const Json& j);
std::expected<MailFolderDto, std::string> lire_dossier(const Json& j);
// The same from JSON text (the strict reader refuses duplicate members). The
// header is read from its text member by member as it comes, without building
// the value first (the mail copy opens every cached header of a folder this
// way), with the record or the refusal that lire_entete gives.
std::expected<MailHeaderDto, std::string> lire_entete_texte(std::string_view texte);
std::expected<MailFolderDto, std::string> lire_dossier_texte(std::string_view texte);
std::expected<MailAddressDto, std::string> lire_adresse_texte(std::string_view texte);

}  // namespace velto::mail
