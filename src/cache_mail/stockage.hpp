// The rows of the mail copy: a box's folders and folder list, a folder's state,
// uids, headers and bodies, their writing and deletion, flag rewrites, and the
// compaction of the database. Functions that take a `Copie` run under the slot
// their caller holds; those that take a generation take the slot themselves
// and write only while the generation is the one their caller read.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cache_mail/copie.hpp"
#include "cache_mail/enregistrements.hpp"
#include "commun/erreurs.hpp"
#include "mail/enregistrements_mail.hpp"
#include "mail/lecture/lecture_corps.hpp"

namespace velto::cache_mail {

// The flags of one message as the server reports them.
struct DrapeauxUid {
  std::uint32_t uid = 0;
  bool seen = false, answered = false, flagged = false, draft = false, deleted = false, mdnSent = false;
  std::optional<std::uint64_t> modseq;  // MODSEQ of the item, when the server sent one
};

// A header ready for its row.
struct EnteteScelle {
  std::uint32_t uid = 0;
  std::int64_t date = 0;  // Unix seconds of the header's date, 0 when unreadable
  std::string blob;
};

// An RFC 3339 date and time ("T", "t" or a blank between them) as Unix seconds.
std::optional<std::int64_t> secondes_rfc3339(std::string_view texte);
// The same in Unix milliseconds, fractions of a millisecond dropped.
std::optional<std::int64_t> millisecondes_rfc3339(std::string_view texte);

// The box's stored folders, in row order; rows that do not open are skipped.
Resultat<std::vector<std::pair<std::string, EtatDossier>>> dossiers_copies(Copie& copie,
                                                                           std::string_view boite_empreinte);
// The folder's stored headers one at a time, in the rows' order: each uid with
// its header, which `ligne` may keep; rows that do not open are skipped.
Resultat<void> parcourir_entetes(Copie& copie, std::string_view cle_dossier,
                                 const std::function<void(std::uint32_t, mail::MailHeaderDto&&)>& ligne);
// The folder's stored bodies one at a time, in the rows' order: the body of
// each row that holds one and whose uid `a_ouvrir` accepts is opened and
// handed to `ligne`; bodies that do not open are skipped.
Resultat<void> parcourir_corps(Copie& copie, std::string_view cle_dossier,
                               const std::function<bool(std::uint32_t)>& a_ouvrir,
                               const std::function<void(std::uint32_t, mail::MailBodyDto&&)>& ligne);
// The folder's stored headers by uid; rows that do not open are skipped.
Resultat<std::map<std::uint32_t, mail::MailHeaderDto>> entetes_dossier(Copie& copie, std::string_view cle_dossier);
// The box's stored folder list, when the context is set, the copy is on and
// its database exists; takes the locks itself and never creates a file.
std::optional<std::vector<mail::MailFolderDto>> liste_dossiers_copiee(std::string_view boite);
Resultat<void> copier_liste_dossiers(Copie& copie, std::string_view boite_empreinte,
                                     const std::vector<mail::MailFolderDto>& dossiers);
// Stores a body in the message's row; a message without a row gets nothing.
Resultat<void> ecrire_corps(Copie& copie, std::string_view cle_dossier, std::uint32_t uid,
                            const mail::MailBodyDto& corps);
// The stored body of a message, none when its row holds none.
Resultat<std::optional<mail::MailBodyDto>> lire_corps_stocke(Copie& copie, std::string_view cle_dossier,
                                                             std::uint32_t uid);
// VACUUM, then a truncating checkpoint of the write-ahead log.
Resultat<void> compacter_copie(Copie& copie);

Resultat<std::optional<EtatDossier>> etat_dossier_copie(Copie& copie, std::string_view cle_dossier);
// The first column of every remaining row of `requete` as a uid, in row order.
Resultat<std::vector<std::uint32_t>> collecter_uids(Instruction& requete);
// Newest first: by the `date` column, then by uid, both decreasing.
Resultat<std::vector<std::uint32_t>> uids_dossier(Copie& copie, std::string_view cle_dossier);
Resultat<std::optional<mail::MailHeaderDto>> lire_entete_copie(Copie& copie, std::string_view cle_dossier,
                                                               std::uint32_t uid);
Resultat<EnteteScelle> chiffrer_entetes(const Copie& copie, std::string_view cle_dossier,
                                        const mail::MailHeaderDto& entete);
// Seals every header first, then writes them in one transaction; a row that
// existed keeps its body and its attempts.
Resultat<void> ecrire_entetes(Copie& copie, std::string_view cle_dossier,
                              const std::vector<mail::MailHeaderDto>& entetes);
Resultat<void> inserer_entetes(std::uint64_t generation, std::string_view cle_dossier,
                               const std::vector<mail::MailHeaderDto>& entetes);
Resultat<void> ecrire_etat_dossier(Copie& copie, std::string_view cle_dossier, std::string_view boite_empreinte,
                                   const EtatDossier& etat);
Resultat<void> enregistrer_etat_dossier(std::uint64_t generation, std::string_view cle_dossier,
                                        std::string_view boite_empreinte, const EtatDossier& etat);
// The folder's messages and state, in one transaction.
Resultat<void> supprimer_dossier_copie(Copie& copie, std::string_view cle_dossier);
// All the uids or none.
Resultat<void> supprimer_messages_copie(std::uint64_t generation, std::string_view cle_dossier,
                                        const std::vector<std::uint32_t>& uids);
// Rewrites the cached headers whose six flags differ from the server's.
Resultat<void> comparer_drapeaux(Copie& copie, std::string_view cle_dossier, const std::vector<DrapeauxUid>& drapeaux);
Resultat<void> appliquer_drapeaux(std::uint64_t generation, std::string_view cle_dossier,
                                  const std::vector<DrapeauxUid>& drapeaux);

}  // namespace velto::cache_mail
