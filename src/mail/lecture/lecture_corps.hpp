// The records of an opened message (attachments, read-receipt report, the body
// itself), their JSON form, and the sealed body blob the mail copy keeps.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "commun/crypto.hpp"
#include "commun/erreurs.hpp"
#include "commun/json.hpp"
#include "mail/enregistrements_mail.hpp"
#include "mail/lecture/lecture_pieces_dto.hpp"

namespace velto::mail {

struct MailBodyDto {
  MailHeaderDto header;
  std::string text;
  std::optional<std::string> html;
  std::vector<MailAttachmentDto> attachments;
  std::optional<ReadReceiptDto> readReceipt;
  bool operator==(const MailBodyDto&) const = default;
};

Json vers_json(const MailAttachmentDto& a);
Json vers_json(const ReadReceiptDto& r);
Json vers_json(const MailBodyDto& b);
// Compact JSON text.
std::string ecrire_corps_json(const MailBodyDto& b);

Resultat<MailAttachmentDto> lire_piece_json(const Json& j);
Resultat<ReadReceiptDto> lire_accuse_json(const Json& j);
Resultat<MailBodyDto> lire_corps_json(const Json& j);
Resultat<MailBodyDto> lire_corps_texte(std::string_view texte);

// "{folderkey}/{uid}/corps".
std::string donnees_associees_corps(std::string_view cle_dossier, std::uint32_t uid);

inline constexpr std::string_view TEXTE_CLE_COPIE_INVALIDE = "Clé de la copie invalide.";
// A sealing failure under the copy's key: a key the cipher refuses is the
// copy's key, the other failures keep their own text.
std::string texte_echec_copie(EchecScellement echec);

// The stored blob: the compact JSON, raw DEFLATE, sealed under `cle`.
Resultat<std::string> sceller_corps(std::string_view cle, std::string_view donnees_associees,
                                    const MailBodyDto& corps);
// Opens a stored blob; every failure before the JSON reading gives
// "Une copie de message est illisible.".
Resultat<MailBodyDto> lire_corps(std::string_view cle, std::string_view donnees_associees,
                                 std::string_view blob);

inline constexpr std::string_view texte_copie_illisible = "Une copie de message est illisible.";

}  // namespace velto::mail
