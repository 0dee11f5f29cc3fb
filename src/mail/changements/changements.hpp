// The blocking bodies that change mail already on the server: flags, a move
// within one box, a transfer to another box, and the removal of a draft.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "commun/json.hpp"
#include "mail/dossiers/dossiers.hpp"
#include "mail/imap/imap.hpp"

namespace velto::mail {

// UID STORE ±FLAGS.SILENT of "seen", "answered", "flagged", "deleted" or
// "draft"; an empty list succeeds without a session.
ResultatMail<void> corps_marquer(std::string_view utilisateur, std::string_view dossier,
                                 const std::vector<std::uint32_t>& uids, std::string_view drapeau, bool valeur);

// `deplacer_messages` on a session with `dossier` selected.
ResultatMail<void> corps_deplacer(std::string_view utilisateur, std::string_view dossier,
                                  const std::vector<std::uint32_t>& uids, std::string_view cible);

struct ArgumentsTransfert {
  std::string utilisateur, dossier;
  std::vector<std::uint32_t> uids;
  std::string utilisateur_cible, cible;
  bool copie = false;
  std::optional<std::string> corbeille;
};

struct ResultatTransfert {
  std::uint32_t transferes = 0;
  std::uint32_t originaux_gardes = 0;
};
Json json_transfert(const ResultatTransfert& r);

// One message at a time: read from the source, APPEND to the other box,
// confirmed by a count that grows, then (a move) out of the source folder,
// which happens only when the copy is known beyond its size: the Message-ID
// matched, or the APPEND answered [APPENDUID …] from a server with UIDPLUS.
ResultatMail<ResultatTransfert> corps_transferer(const ArgumentsTransfert& a);

// The search of the copy in the target folder: its Message-ID, else its size.
struct Critere {
  std::optional<std::string> message_id;  // trimmed, not blank
  std::size_t taille = 0;
};
Critere critere_du_message(std::string_view octets);
// Number of messages of `dossier` that match (the folder is selected first).
ResultatMail<std::size_t> verifier_destination(imap::Session& session, std::string_view dossier, const Critere& c);

// The flags a copy carries: \Seen \Answered \Flagged \Draft and keywords.
std::vector<std::string> drapeaux_copies(const std::vector<std::string>& drapeaux);

// "1 message sur 5 est arrivé ; …" / "2 messages sur 5 sont arrivés ; …",
// then the rest of the error, its code kept.
std::string erreur_apres_progres(const std::string& erreur, std::size_t arrives, std::size_t total);

enum class Retrait {
  Absent,          // no such UID: nothing done
  Retire,          // flagged \Deleted and expunged by UID
  MarqueSeulement  // flagged \Deleted, but the server cannot expunge it alone
};
// Checks that the message is a draft, flags it \Deleted and expunges that UID.
ResultatMail<Retrait> retirer_brouillon(imap::Session& session, std::string_view dossier, std::uint32_t uid);

// The answer of a deletion that could only flag the draft.
std::string erreur_brouillon_marque();
// What became of the draft; the command answers MarqueSeulement with erreur_brouillon_marque.
ResultatMail<Retrait> corps_supprimer_brouillon(std::string_view utilisateur, std::string_view dossier,
                                                std::uint32_t uid);

}  // namespace velto::mail
