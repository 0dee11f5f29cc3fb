// The IMAP exchanges of mail reading: the structure, sections and whole bytes
// of one message, the search of a list, its header fetch and its previews.
// Every function works on a session whose folder the caller has selected; none
// gives the session back or closes it.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "mail/enregistrements_mail.hpp"
#include "mail/imap/imap.hpp"
#include "mail/lecture/lecture_apercus.hpp"
#include "mail/lecture/lecture_entetes.hpp"
#include "mail/lecture/lecture_liste.hpp"
#include "mail/lecture/lecture_structure.hpp"

namespace velto::mail {

// The FETCH items of a response, as (name, value) pairs; names upper-cased.
using ElementsFetch = std::vector<std::pair<std::string, const imap::Valeur*>>;
ElementsFetch elements_fetch(const imap::Reponse& r);
// "BODY[1.MIME]" gives "1.MIME"; nullopt for other items.
std::optional<std::string> section_de(std::string_view nom);

// The program's tree from a BODYSTRUCTURE value.
std::optional<DescriptionPartie> decrire_structure(const imap::Valeur& v);
// "7bit", "8bit", "binary", "base64", "quoted-printable" lower-cased, else as sent.
std::string nom_encodage(std::string_view jeton);

struct ResumeStructure {
  std::uint32_t nombre_pieces = 0;
  std::optional<PartieApercu> texte;
  std::optional<PartieApercu> html;
};
void resumer_structure(const DescriptionPartie& noeud, Chemin& chemin, ResumeStructure& resume);

// uid, size, internal date, flags of one FETCH item; nullopt without UID.
std::optional<ResumeMessage> lire_drapeaux(const ElementsFetch& item, std::uint32_t nombre_pieces);

struct StructureLue {
  std::uint32_t taille = 0;  // RFC822.SIZE, 0 when the server sent none
  std::optional<DescriptionPartie> arbre;
};
// "(UID RFC822.SIZE BODYSTRUCTURE)".
Resultat<StructureLue> lire_structure(imap::Session& s, std::uint32_t uid, std::string_view texte_absent);

struct SectionsLues {
  bool absent = false;
  std::map<std::string, std::string> sections;
  ResumeMessage resume;
};
Resultat<SectionsLues> lire_sections(imap::Session& s, std::uint32_t uid, const std::vector<std::string>& noms,
                                     std::string_view etape);

struct MessageBrut {
  std::string octets;
  ResumeMessage resume;
  // With `avec_etat`: the flag atoms as the server wrote them, and the
  // INTERNALDATE text (nullopt when it sent none).
  std::vector<std::string> drapeaux;
  std::optional<std::string> date_interne;
};
// "(UID BODY.PEEK[])", or with `avec_etat` "(UID FLAGS INTERNALDATE BODY.PEEK[])".
Resultat<MessageBrut> lire_message_brut(imap::Session& s, std::uint32_t uid, std::string_view etape,
                                        std::string_view texte_absent, bool avec_etat = false);

// One UID SEARCH: the UIDs, without duplicates, newest first.
Resultat<std::vector<std::uint32_t>> chercher_uids(imap::Session& s, const std::optional<std::string>& texte,
                                                   std::optional<Jour> du, std::optional<Jour> au);

struct EntetesLus {
  std::vector<MailHeaderDto> entetes;
  std::map<std::uint32_t, PartieApercu> apercus;
};
// One UID FETCH of the 21 header fields for every UID: one record per UID
// asked that the server answered, whatever else it sent on its own.
Resultat<EntetesLus> lire_entetes(imap::Session& s, std::string_view dossier,
                                  const std::vector<std::uint32_t>& uids);
// One FETCH per distinct section; a NO or BAD passes over the group.
Resultat<void> extraits(imap::Session& s, std::vector<MailHeaderDto>& entetes,
                        const std::map<std::uint32_t, PartieApercu>& apercus);
void classer_selon_uids(std::vector<MailHeaderDto>& entetes, const std::vector<std::uint32_t>& uids);

}  // namespace velto::mail
