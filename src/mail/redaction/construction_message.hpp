// The builder of outgoing messages: checks, MIME structure, envelope and Message-ID.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "commun/erreurs.hpp"
#include "mail/redaction/redaction.hpp"
#include "mail/smtp/smtp.hpp"

namespace velto::mail {

inline constexpr std::size_t taille_max_pieces = 67108864;  // decoded content attachments, in all
inline constexpr std::size_t taille_max_image = 524288;      // one inline image, decoded
inline constexpr std::size_t nombre_max_images = 3;
inline constexpr std::size_t taille_max_html = 2097152;
inline constexpr std::size_t longueur_max_nom_expediteur = 80;  // Unicode scalar values

// A checked mailbox: the address trimmed, the display name when not blank.
struct Boite {
  std::string adresse;
  std::optional<std::string> nom;
  std::string adresse_ascii;  // the domain in its IDNA ASCII form, for the envelope
};

// Who the message goes from and to on the wire, whatever its headers say.
struct EnveloppeMessage {
  std::string expediteur;
  std::vector<std::string> destinataires;
  Enveloppe pour_smtp() const { return Enveloppe{expediteur, destinataires}; }
};

struct OptionsConstruction {
  bool enveloppe_propre = false;  // sender to the sender alone, instead of From, To, Cc and Bcc
  bool garder_bcc = false;        // the Bcc header is written
};

struct MessageConstruit {
  std::string octets;  // the whole message, CR LF line ends
  EnveloppeMessage enveloppe;
};

Resultat<MessageConstruit> construire_message(std::string_view expediteur, const MessageRedige& m,
                                              std::string_view message_id, OptionsConstruction options,
                                              std::chrono::system_clock::time_point date);

// A new Message-ID, angle brackets included, on the sender's domain when usable.
std::string identifiant_message(std::string_view expediteur);

Resultat<Boite> verifier_nom_expediteur(std::string_view adresse, const std::optional<std::string>& nom);
Resultat<Boite> verifier_adresse(std::string_view adresse, const std::optional<std::string>& nom);

}  // namespace velto::mail
