// Flags, moves, transfers between boxes and draft removal on the server.
#include "mail/changements/changements.hpp"

#include <algorithm>
#include <array>

#include <fmt/format.h>

#include "commun/texte.hpp"
#include "mail/dossiers/deplacement.hpp"
#include "mail/dossiers/depot.hpp"
#include "mail/erreurs_mail.hpp"
#include "mail/lecture/lecture_entetes.hpp"
#include "mail/lecture/lecture_imap.hpp"
#include "mail/lecture/lecture_message.hpp"
#include "mail/lecture/lecture_mime.hpp"
#include "mail/imap/reserve_imap.hpp"

namespace velto::mail {

namespace {

struct NomDrapeau {
  std::string_view nom, imap;
};
constexpr std::array<NomDrapeau, 5> noms_drapeaux{{{"seen", "\\Seen"},
                                                   {"answered", "\\Answered"},
                                                   {"flagged", "\\Flagged"},
                                                   {"deleted", "\\Deleted"},
                                                   {"draft", "\\Draft"}}};
// \Deleted is left out on purpose: a source message already flagged for removal would otherwise
// arrive in the other box ready to vanish at the next expunge there.
constexpr std::array<std::string_view, 4> drapeaux_systeme_copies{"\\Seen", "\\Answered", "\\Flagged", "\\Draft"};

}  // namespace

// ---------------------------------------------------------------- flags, move

ResultatMail<void> corps_marquer(std::string_view utilisateur, std::string_view dossier,
                                 const std::vector<std::uint32_t>& uids, std::string_view drapeau, bool valeur) {
  if (uids.empty()) return {};
  auto nom = std::find_if(noms_drapeaux.begin(), noms_drapeaux.end(), [&](const NomDrapeau& n) { return n.nom == drapeau; });
  // The comparison is exact, so "Seen" is refused as well as an unknown word, and the refusal
  // comes before any folder is opened.
  if (nom == noms_drapeaux.end())
    return std::unexpected(
        erreur_mail(code::requete_invalide, fmt::format("Le marquage « {} » n’existe pas dans ce protocole.", drapeau)));
  // "seen" with valeur true gives +FLAGS.SILENT (\Seen), and with false -FLAGS.SILENT (\Seen). The
  // sign matters: a bare FLAGS would replace the message's other flags instead of changing this
  // one.
  const auto suite = fmt::format("{}FLAGS.SILENT ({})", valeur ? '+' : '-', nom->imap);
  return avec_dossier<void>(utilisateur, dossier, [&](imap::Session& s) -> ResultatMail<void> {
    auto r = commande_par_morceaux(s, "UID STORE", uids, [&](imap::Commande& c) { c.atome(suite); });
    if (!r) return std::unexpected(erreur_imap(r.error(), "le marquage des messages"));
    return {};
  });
}

ResultatMail<void> corps_deplacer(std::string_view utilisateur, std::string_view dossier,
                                  const std::vector<std::uint32_t>& uids, std::string_view cible) {
  if (uids.empty()) return {};
  return avec_dossier<void>(utilisateur, dossier,
                            [&](imap::Session& s) { return deplacer_messages(s, uids, cible); });
}

// ---------------------------------------------------------------- transfer

Json json_transfert(const ResultatTransfert& r) {
  return Json{{"transferes", r.transferes}, {"originauxGardes", r.originaux_gardes}};
}

Critere critere_du_message(std::string_view octets) {
  Critere c;
  c.taille = octets.size();
  auto fin = octets.find("\r\n\r\n");
  // Messages stored with bare line feeds have no CRLF blank line, hence the second search. With
  // neither, the whole text is read as headers.
  if (fin == std::string_view::npos) fin = octets.find("\n\n");
  // The two extra bytes keep the line ending of the last header: fin points at its CR, so "\r\n"
  // stays in the block and the blank line does not.
  auto bloc = fin == std::string_view::npos ? octets : octets.substr(0, fin + 2);
  if (auto id = premiere_valeur(lire_bloc_entetes(bloc), "Message-ID")) {
    auto v = rogner_ascii(*id);
    if (!v.empty()) c.message_id = std::string(v);
  }
  return c;
}

ResultatMail<std::size_t> verifier_destination(imap::Session& session, std::string_view dossier, const Critere& c) {
  // Selecting on every call ties both counts of deposer_et_confirmer to the target folder,
  // whatever the session had open before.
  if (auto sel = selectionner_dossier(session, dossier); !sel) return std::unexpected(sel.error());
  imap::Commande recherche("UID SEARCH");
  // LARGER and SMALLER are both strict, so a size of 500 is asked as LARGER 499 SMALLER 501, which
  // leaves exactly 500. A size of 0 keeps 0 as its lower bound, because the unsigned subtraction
  // would wrap around.
  if (c.message_id)
    recherche.atome("HEADER Message-ID").citee(*c.message_id);
  else
    recherche.atome(fmt::format("LARGER {} SMALLER {}", c.taille == 0 ? 0 : c.taille - 1, c.taille + 1));
  auto r = session.executer(recherche);
  if (!r) return std::unexpected(erreur_imap(r.error(), "la vérification du dossier de destination"));
  return uids_trouves(*r).size();
}

std::vector<std::string> drapeaux_copies(const std::vector<std::string>& drapeaux) {
  std::vector<std::string> r;
  for (const auto& d : drapeaux) {
    if (d.empty()) continue;
    if (d.front() != '\\') {
      r.push_back(d);
      continue;
    }
    // A system flag is matched without regard to case and written in the table's spelling, so
    // "\seen" becomes "\Seen". One that is not in the table, such as \Recent, which a client may
    // not set, is dropped.
    for (auto s : drapeaux_systeme_copies)
      if (egal_sans_casse_ascii(d, s)) r.emplace_back(s);
  }
  return r;
}

std::string erreur_apres_progres(const std::string& erreur, std::size_t arrives, std::size_t total) {
  if (arrives == 0) return erreur;
  // The error is split at its first ": " into code and text, so that the progress sentence goes
  // between them and the code still leads. An error without that separator is kept whole as the
  // text, under code::protocole.
  auto p = erreur.find(": ");
  std::string_view code_erreur = p == std::string::npos ? code::protocole : std::string_view(erreur).substr(0, p);
  std::string_view reste = p == std::string::npos ? std::string_view(erreur) : std::string_view(erreur).substr(p + 2);
  auto progres = arrives == 1
                     ? fmt::format("1 message sur {} est arrivé ; les autres sont restés à leur place.", total)
                     : fmt::format("{} messages sur {} sont arrivés ; les autres sont restés à leur place.", arrives, total);
  return erreur_mail(code_erreur, progres + " " + std::string(reste));
}

namespace {

// What became of the original once its copy arrived.
enum class Original { Laisse, Garde, Retire };

// True when the arrival is known beyond the size: by the Message-ID, or by an
// [APPENDUID …] from a server that announces UIDPLUS.
bool arrivee_certaine(imap::Session& s, const Critere& c, const imap::Reponse& fin) {
  if (c.message_id) return true;
  if (!a_uid_depose(fin)) return false;
  // A session may not have its capabilities yet. A failed read is not reported, since the copy has
  // already been counted as arrived and only the fate of the original depends on this answer.
  if (s.capacites().empty()) (void)s.lire_capacites();
  return s.a_capacite("UIDPLUS");
}

// Count before, APPEND, count after, on a session of the other box.
ResultatMail<bool> deposer_et_confirmer(imap::Session& s, std::string_view cible, const MessageBrut& m,
                                        const Critere& c) {
  // The count before is needed because the target may already hold a message that matches: going
  // from 1 to 2 confirms the arrival, while 1 and 1 does not, though a match exists.
  auto avant = verifier_destination(s, cible, c);
  if (!avant) return std::unexpected(avant.error());
  std::optional<std::string> date;
  if (m.date_interne) date = date_pour_depot(*m.date_interne);
  auto fin = deposer_message(s, cible, m.octets, drapeaux_copies(m.drapeaux), date);
  if (!fin) return std::unexpected(erreur_imap(fin.error(), "le dépôt dans l’autre boîte"));
  auto apres = verifier_destination(s, cible, c);
  if (!apres) return std::unexpected(apres.error());
  if (*apres <= *avant)
    return std::unexpected(erreur_mail(
        code::protocole, "L’autre boîte n’a pas confirmé l’arrivée du message : il est resté à sa place."));
  return arrivee_certaine(s, c, *fin);
}

ResultatMail<Original> transferer_un(const ArgumentsTransfert& a, std::uint32_t uid, bool corbeille) {
  auto lu = avec_dossier<MessageBrut>(a.utilisateur, a.dossier, [&](imap::Session& s) {
    return lire_message_brut(s, uid, "la lecture du message", texte_message_absent, true);
  });
  if (!lu) return std::unexpected(lu.error());
  auto critere = critere_du_message(lu->octets);
  // The Message-ID will be sent as a quoted string in the search. One that cannot be quoted stops
  // the transfer here, before the other box is contacted or anything is appended.
  if (critere.message_id)
    if (auto q = citer_imap(*critere.message_id); !q) return std::unexpected(q.error());

  auto poignee = obtenir_session(a.utilisateur_cible);
  if (!poignee) return std::unexpected(poignee.error());
  auto certaine = deposer_et_confirmer(*poignee->session, a.cible, *lu, critere);
  if (!certaine) {
    // After a failure the session is closed rather than returned to the reserve, where a later
    // command could pick it up in the middle of a broken exchange.
    fermer_session(std::move(*poignee));
    return std::unexpected(certaine.error());
  }
  rendre_session(std::move(*poignee));

  if (a.copie) return Original::Laisse;
  // The copy has arrived, but without a trash folder, or with only a matching size as proof, the
  // original stays and the caller counts it as kept. A plain copy left above and is not counted.
  if (!corbeille || !*certaine) return Original::Garde;
  auto retrait = avec_dossier<void>(a.utilisateur, a.dossier, [&](imap::Session& s) -> ResultatMail<void> {
    // The dereference relies on corbeille being true only when a.corbeille holds a name that is
    // not empty. When the source is the trash itself, a move would lead nowhere, so the original
    // is flagged \Deleted instead.
    if (*a.corbeille != a.dossier) return deplacer_messages(s, {uid}, *a.corbeille);
    if (auto m = marquer_supprimes(s, {uid}); !m)
      return std::unexpected(erreur_imap(m.error(), "le retrait du message d’origine"));
    return {};
  });
  if (!retrait) return std::unexpected(retrait.error());
  return Original::Retire;
}

}  // namespace

ResultatMail<ResultatTransfert> corps_transferer(const ArgumentsTransfert& a) {
  if (egal_sans_casse_ascii(rogner_unicode(a.utilisateur), rogner_unicode(a.utilisateur_cible)))
    return std::unexpected(
        erreur_mail(code::requete_invalide, "Dans une même boîte, un message se déplace sans être recopié."));
  ResultatTransfert r;
  const bool corbeille = a.corbeille && !a.corbeille->empty();
  for (std::size_t k = 0; k < a.uids.size(); ++k) {
    auto un = transferer_un(a, a.uids[k], corbeille);
    // The first failure ends the loop, and the k messages before it are not undone. With 5 UIDs
    // and a failure at k = 2, the error says that 2 of 5 arrived.
    if (!un) return std::unexpected(erreur_apres_progres(un.error(), k, a.uids.size()));
    if (*un == Original::Garde) ++r.originaux_gardes;
  }
  r.transferes = static_cast<std::uint32_t>(a.uids.size());
  return r;
}

// ---------------------------------------------------------------- drafts

ResultatMail<Retrait> retirer_brouillon(imap::Session& s, std::string_view dossier, std::uint32_t uid) {
  if (auto sel = selectionner_dossier(s, dossier); !sel) return std::unexpected(sel.error());
  imap::Commande c("UID FETCH");
  c.atome(fmt::format("{}", uid)).atome("(FLAGS)");
  auto r = s.executer(c);
  if (!r) return std::unexpected(erreur_imap(r.error(), "la lecture du brouillon"));
  std::optional<ResumeMessage> lu;
  // A server may slip in FETCH responses about other messages, so only the one carrying the
  // requested UID counts. Nothing has been changed yet at this point, which lets an absent UID or
  // a message that is not a draft leave the folder untouched.
  for (const auto& rep : r->non_etiquetees)
    if (rep.est("FETCH"))
      if (auto d = lire_drapeaux(elements_fetch(rep), 0); d && d->uid == uid) lu = d;
  if (!lu) return Retrait::Absent;
  if (!lu->brouillon)
    return std::unexpected(erreur_mail(code::requete_invalide, "Ce message n’est pas un brouillon : il reste où il est."));
  const std::string etape = "le retrait du brouillon";
  if (auto m = marquer_supprimes(s, {uid}); !m) return std::unexpected(erreur_imap(m.error(), etape));
  // The \Deleted flag is already set from here on. A server that refuses the question is treated
  // like one without UIDPLUS, whereas other failures are returned as errors.
  if (auto cap = s.lire_capacites(); !cap) {
    if (imap::est_refus(cap.error())) return Retrait::MarqueSeulement;
    return std::unexpected(erreur_imap(cap.error(), etape));
  }
  // UID EXPUNGE belongs to UIDPLUS. A plain EXPUNGE is no substitute: it would remove every
  // message flagged \Deleted in the folder, not just this draft.
  if (!s.a_capacite("UIDPLUS")) return Retrait::MarqueSeulement;
  if (auto e = commande_par_morceaux(s, "UID EXPUNGE", {uid}); !e) return std::unexpected(erreur_imap(e.error(), etape));
  return Retrait::Retire;
}

std::string erreur_brouillon_marque() {
  return erreur_mail(code::protocole,
                     "Le brouillon a été marqué comme supprimé mais votre serveur ne permet pas de retirer seulement "
                     "celui-là de son dossier.");
}

ResultatMail<Retrait> corps_supprimer_brouillon(std::string_view utilisateur, std::string_view dossier,
                                                std::uint32_t uid) {
  auto poignee = obtenir_session(utilisateur);
  if (!poignee) return std::unexpected(poignee.error());
  auto r = retirer_brouillon(*poignee->session, dossier, uid);
  // Absent and MarqueSeulement are results, not errors, so the session goes back to the reserve
  // for them too.
  if (!r) {
    fermer_session(std::move(*poignee));
    return std::unexpected(r.error());
  }
  rendre_session(std::move(*poignee));
  return *r;
}

}  // namespace velto::mail
