// Header analysis: what the server says about a message (its summary) and what
// its own header fields say (addresses, identifiers, alert tokens, urgency, bulk
// mail, read-receipt reports), and the list record made of both.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "mail/enregistrements_mail.hpp"
#include "mail/lecture/lecture_mime.hpp"
#include "mail/lecture/lecture_pieces_dto.hpp"
#include "mail/lecture/lecture_structure.hpp"

namespace velto::mail {

struct ResumeMessage {
  std::uint32_t uid = 0;
  std::uint32_t taille = 0;
  std::optional<std::int64_t> date_interne;  // Unix seconds
  std::uint32_t nombre_pieces = 0;
  bool vu = false, repondu = false, marque = false, brouillon = false, supprime = false;
  bool mdn_envoye = false;
};

// "$MDNSent", ASCII case-insensitive.
bool a_mdn_envoye(const std::vector<std::string>& drapeaux);
// INTERNALDATE ("%d-%b-%Y %H:%M:%S %z", the day possibly space-padded).
std::optional<std::int64_t> lire_date_interne(std::string_view texte);
// The same text as APPEND takes it, "%d-%h-%Y %T %z": two-digit day, English
// month, the date's own offset; nullopt when it does not read.
std::optional<std::string> date_pour_depot(std::string_view texte);

std::vector<std::string> lire_identifiants(const std::optional<std::string>& valeur);
std::vector<std::string> jetons_alerte(const std::vector<std::string>& valeurs);
bool est_urgent(const ChampsEntetes& champs);
bool est_envoi_de_masse(const ChampsEntetes& champs);
bool est_rapport_accuse(const std::optional<std::string>& type_contenu);
std::optional<std::string> chemin_de_retour(const std::optional<std::string>& valeur);
// The message's date: its Date field, else the internal date, else `maintenant`.
std::int64_t date_du_message(const ChampsEntetes& champs, std::optional<std::int64_t> date_interne,
                             std::int64_t maintenant);

// The identifier in angle brackets when it is 1 to 250 printable ASCII
// characters without "<" or ">" once the brackets around it are removed.
std::optional<std::string> identifiant_entre_chevrons(std::string_view texte);

// The record of one message from the server's summary and its header fields.
MailHeaderDto lire_entetes_message(const ResumeMessage& resume, std::string_view dossier,
                                   const ChampsEntetes& champs);
// The addresses of one header field's value; none when the field is absent.
std::vector<MailAddressDto> lire_adresses(const std::optional<std::string>& valeur);

// The fields of a read receipt's report as written (trimmed), the original
// identifier bare; none when the message holds no such report.
struct RapportAccuse {
  std::optional<std::string> final_recipient, disposition, original_message_id;
};
std::optional<RapportAccuse> lire_rapport_accuse_brut(const MessageMime& message);
// The report of a read receipt; the technical parts leave the attachments.
std::optional<ReadReceiptDto> lire_accuse(const MessageMime& message, std::vector<MailAttachmentDto>& pieces);

}  // namespace velto::mail
