// Answering a read-receipt request: the request read from the received header,
// the receipt (a disposition notification written byte for byte), the
// "$MDNSent" keyword, and the blocking body of mail_read_receipt.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "mail/redaction/construction_message.hpp"
#include "mail/imap/imap.hpp"
#include "mail/lecture/lecture_mime.hpp"
#include "mail/smtp/smtp.hpp"

namespace velto::mail {

inline constexpr std::size_t destinataires_max_accuse = 5;
inline constexpr std::size_t references_max_accuse = 10;
inline constexpr std::string_view mot_cle_mdn = "$MDNSent";

// What the received message asks for and says about itself.
struct DemandeAccuse {
  std::vector<std::string> destinataires;  // Disposition-Notification-To, in order
  std::optional<std::string> identifiant;  // its Message-ID, without angle brackets
  std::vector<std::string> references;
  std::optional<std::string> sujet;  // decoded
  bool masse = false;                // mailing list or automatic
  bool rapport = false;              // itself a receipt
  bool marque = false;               // "$MDNSent" already set
};
DemandeAccuse lire_demande(const ChampsEntetes& champs, const std::vector<std::string>& drapeaux);

// Every control character (U+0000-001F, U+007F-009F) made a blank.
std::string texte_sans_controles(std::string_view texte);
// The first occurrence of each address, compared without regard to ASCII case.
std::vector<std::string> destinataires_distincts(const std::vector<std::string>& adresses);

// The receipt of `demande` from the box `adresse` (shown as `nom`) to `destinataires`.
Resultat<MessageConstruit> fabriquer_accuse(std::string_view adresse, const std::optional<std::string>& nom,
                                            const DemandeAccuse& demande,
                                            const std::vector<std::string>& destinataires,
                                            std::string_view message_id, std::chrono::system_clock::time_point date);

// "UID STORE {uid} +FLAGS.SILENT ($MDNSent)" (or "-" to take it away).
std::expected<void, std::string> poser_mdn_envoye(imap::Session& s, std::uint32_t uid, bool poser);
// Takes the keyword away after a failed submission, on a pooled session of
// the same password when there is one.
std::expected<void, std::string> retirer_mdn_envoye(std::string_view adresse, std::string_view mot_de_passe,
                                                    std::string_view dossier, std::uint32_t uid);

// True when a receipt was submitted, false when nothing was sent.
std::expected<bool, std::string> envoyer_accuse(std::string_view adresse, std::string_view dossier, std::uint32_t uid,
                                                bool envoyer, const std::optional<std::string>& nom,
                                                const AccesSmtp& acces = {});

}  // namespace velto::mail
