// Submission of one formatted message by SMTP on port 587: STARTTLS required,
// AUTH PLAIN or LOGIN as the box, MAIL / RCPT / DATA, QUIT; and the error text
// the mail commands answer for a failure.
//
// Not libcurl: it lacks per-mechanism initial responses, LOGIN challenges, no-AUTH refusal, 8BITMIME, SMTPUTF8 refusal.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "mail/imap/connexion_imap.hpp"
#include "mail/transport/transport_ligne.hpp"
#include "velto/reglages.hpp"

namespace velto::mail {

inline constexpr std::uint16_t port_soumission = 587;
// Each connection attempt, and every read and every write.
inline constexpr std::chrono::milliseconds delai_smtp{60'000};
// The client name of both EHLO commands.
inline constexpr std::string_view nom_client_smtp = "[127.0.0.1]";

// The reverse path and the recipients, in order (to, then cc, then bcc).
struct Enveloppe {
  std::string expediteur;
  std::vector<std::string> destinataires;
};

// Where the submission goes; the defaults are the product's.
struct AccesSmtp {
  std::string hote{reglages::hote_mail};
  std::uint16_t port = port_soumission;
  DelaisTcp delais{delai_smtp, delai_smtp};
};

// What ended a submission, as the description "kind: cause" shows it.
struct EchecSmtp {
  enum class Genre { transitoire, permanent, reponse, client, connexion, reseau, tls, arrete } genre;
  std::string cause;  // may be empty
  int code = 0;       // the reply code of a negative reply
};
std::string decrire(const EchecSmtp& e);

// The dialogue from the greeting to QUIT over a connected transport, logging
// in as `login`. After a failure on a connection still usable, QUIT is sent.
std::expected<void, EchecSmtp> soumettre(TransportLigne& t, std::string_view login, std::string_view mot_de_passe,
                                         const Enveloppe& enveloppe, std::string_view message);

// The mail commands' error for a failed submission; a 535 reply records the
// pair as refused (and the box in the fallback list when `repli`).
std::string erreur_envoi(const EchecSmtp& e, std::string_view adresse, std::string_view mot_de_passe, bool repli);

// Submits `message` (RFC 5322, CR LF) for the box `adresse`, logging in with its
// password; `repli` when that is the account password. The caller has already
// run refus_memorise on the pair. Failure: a mail error text.
std::expected<void, std::string> envoyer_smtp(std::string_view adresse, std::string_view mot_de_passe, bool repli,
                                              const Enveloppe& enveloppe, std::string_view message,
                                              const AccesSmtp& acces = {});

}  // namespace velto::mail
