/*
 * Works on UID sets in slices: one helper turns a long set into several commands that each fit a
 * line, and the flagging and moving functions are built on it. A move first reads the server's
 * capabilities, then either finishes with UID MOVE or goes through copy, flag and expunge. That
 * order matters, because originals may only be flagged once every slice has been copied. A failure
 * stops the sequence where it stands, and slices already executed are not undone.
 */
#include "mail/dossiers/deplacement.hpp"

#include "mail/dossiers/dossiers.hpp"
#include "mail/erreurs_mail.hpp"

namespace velto::mail {

imap::Resultat<std::vector<imap::Reponse>> commande_par_morceaux(imap::Session& session, std::string_view debut,
                                                                 const std::vector<std::uint32_t>& uids,
                                                                 const SuiteCommande& suite) {
  // Built without UIDs, this command shows whether the suffix is refused before anything is sent,
  // and gives the fixed length for the slice size.
  imap::Commande gabarit(debut);
  if (suite) suite(gabarit);
  if (gabarit.refus()) return std::unexpected(imap::echec_valeur_refusee());
  std::vector<imap::Reponse> tout;
  // Room for the tag ("V" and up to ten digits), blanks and the line end.
  std::size_t fixe = gabarit.longueur() + 16;
  // The test precedes the subtraction because the sizes are unsigned and would wrap. With a very
  // long folder name each slice still gets 16 characters, enough for one ten-digit UID.
  std::size_t place = imap::borne_ligne > fixe + 16 ? imap::borne_ligne - fixe : 16;
  for (const auto& morceau : imap::morceaux_uids(uids, place)) {
    imap::Commande c(debut);
    c.atome(morceau);
    if (suite) suite(c);
    auto r = session.executer(c);
    if (!r) return std::unexpected(r.error());
    for (auto& x : r->non_etiquetees) tout.push_back(std::move(x));
  }
  return tout;
}

imap::Resultat<void> marquer_supprimes(imap::Session& session, const std::vector<std::uint32_t>& uids) {
  auto r = commande_par_morceaux(session, "UID STORE", uids,
                                 [](imap::Commande& c) { c.atome("+FLAGS.SILENT (\\Deleted)"); });
  if (!r) return std::unexpected(r.error());
  return {};
}

std::expected<void, std::string> deplacer_messages(imap::Session& session, const std::vector<std::uint32_t>& uids,
                                                   std::string_view cible) {
  if (auto c = session.lire_capacites(); !c)
    return std::unexpected(erreur_imap(c.error(), "la lecture des capacités du serveur"));
  bool move = session.a_capacite("MOVE"), uidplus = session.a_capacite("UIDPLUS");
  auto vers_cible = [cible](imap::Commande& c) { c.nom_dossier(cible); };
  if (move) {
    if (auto r = commande_par_morceaux(session, "UID MOVE", uids, vers_cible); !r)
      return std::unexpected(erreur_imap(r.error(), "le déplacement"));
    return {};
  }
  // Only the copy path checks the name here, so a line break is reported with its own message
  // before any copy.
  if (auto q = citer_imap(cible); !q) return std::unexpected(q.error());
  if (auto r = commande_par_morceaux(session, "UID COPY", uids, vers_cible); !r)
    return std::unexpected(erreur_imap(r.error(), "la copie vers le dossier de destination"));
  if (auto r = marquer_supprimes(session, uids); !r)
    return std::unexpected(erreur_imap(r.error(), "le marquage des messages déplacés"));
  // At this point the copies exist and the originals carry \Deleted, yet the caller gets an error,
  // so a retry copies them again.
  if (!uidplus)
    return std::unexpected(erreur_mail(code::protocole,
                                       "Les messages ont été copiés mais votre serveur ne permet pas de retirer "
                                       "seulement ceux-là de leur dossier d’origine."));
  if (auto r = commande_par_morceaux(session, "UID EXPUNGE", uids); !r)
    return std::unexpected(erreur_imap(r.error(), "le retrait des messages d’origine"));
  return {};
}

}  // namespace velto::mail
