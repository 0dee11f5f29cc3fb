// The blocking bodies of mail reading: a page of a folder's list, one opened
// message, one attachment.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "commun/erreurs.hpp"
#include "mail/enregistrements_mail.hpp"
#include "mail/imap/imap.hpp"
#include "mail/lecture/lecture_corps.hpp"
#include "mail/lecture/lecture_liste.hpp"
#include "mail/lecture/lecture_parties.hpp"

namespace velto::mail {

// This text has a curly apostrophe and the next a straight one, so the two are not equal when
// compared byte for byte.
inline constexpr std::string_view texte_message_absent = "Ce message n’existe plus sur le serveur. Actualisez la liste.";
inline constexpr std::string_view texte_message_absent_piece =
    "Ce message n'existe plus sur le serveur. Actualisez la liste.";

// Always reads from the server on a session where the folder is selected; the cache is left to
// lire_corps_message.
Resultat<MailBodyDto> analyser_message(imap::Session& s, std::string_view dossier, std::uint32_t uid);
// Returns the cached body if there is one; otherwise reads it and stores it on success.
Resultat<MailBodyDto> lire_corps_message(std::string_view utilisateur, std::string_view dossier, std::uint32_t uid);

// The attachment found on a selected session.
Resultat<PieceJointeLue> lire_piece_jointe_session(imap::Session& s, std::uint32_t uid, const Chemin& chemin);
// The id is the textual address of a part; one that cannot be read gives a protocol error.
Resultat<PieceJointeLue> lire_piece_jointe(std::string_view utilisateur, std::string_view dossier,
                                           std::uint32_t uid, std::string_view id);

struct ArgumentsListe {
  std::string utilisateur;
  std::string dossier;
  // Clamped to 1 to 200 on use, so the default of 0 means one message.
  std::uint32_t limite = 0;
  // Counts messages to skip, not pages.
  std::uint32_t decalage = 0;
  std::optional<std::string> recherche;
  // Absent counts as false.
  std::optional<bool> frais;
  std::optional<PeriodeDto> periode;
};
// An invalid period is refused before cache or server is asked.
Resultat<std::vector<MailHeaderDto>> lister_messages(const ArgumentsListe& a);
// The server path on a selected session.
Resultat<std::vector<MailHeaderDto>> page_du_serveur(imap::Session& s, std::string_view dossier,
                                                     const std::optional<std::string>& recherche,
                                                     const Periode& periode, std::uint32_t taille,
                                                     std::uint32_t decalage, bool& session_saine);

}  // namespace velto::mail
