// Saving a draft on the server.
#include "mail/changements/brouillon.hpp"

#include <algorithm>
#include <chrono>

#include "mail/changements/changements.hpp"
#include "mail/redaction/construction_message.hpp"
#include "mail/dossiers/depot.hpp"
#include "mail/erreurs_mail.hpp"
#include "mail/imap/reserve_imap.hpp"

namespace velto::mail {

namespace {

// What the search for the stored draft came to.
struct Recherche {
  std::optional<std::uint32_t> uid;  // the highest UID carrying the Message-ID
  bool coupee = false;               // the session broke: nothing more can be done on it
};

Recherche chercher_brouillon(imap::Session& s, std::string_view message_id) {
  imap::Commande c("UID SEARCH");
  c.atome("HEADER Message-ID").citee(message_id);
  auto r = s.executer(c);
  if (!r) return {std::nullopt, !imap::est_refus(r.error())};
  auto uids = uids_trouves(*r);
  if (uids.empty()) return {};
  return {*std::max_element(uids.begin(), uids.end()), false};
}

// The draft just stored is looked for, then the version it replaces goes.
// Answers the UID, and whether the session may go back to the reserve.
struct Suite {
  ResultatMail<std::optional<std::uint32_t>> uid;
  bool session_saine = true;
  bool recherche_coupee = false;
};

Suite apres_depot(imap::Session& s, const ArgumentsRedaction& a, std::string_view message_id) {
  if (auto sel = selectionner_dossier(s, a.draftsFolder); !sel) return {std::unexpected(sel.error()), false};
  auto trouve = chercher_brouillon(s, message_id);
  if (trouve.coupee) return {std::nullopt, false, true};
  if (a.replaces && trouve.uid != a.replaces)
    if (auto r = retirer_brouillon(s, a.draftsFolder, *a.replaces); !r) return {trouve.uid, false};
  return {trouve.uid};
}

}  // namespace

ResultatMail<std::optional<std::uint32_t>> corps_enregistrer_brouillon(const ArgumentsRedaction& a) {
  if (auto v = verifier_dossier_depot(a.draftsFolder); !v) return std::unexpected(v.error());
  const auto message_id = identifiant_message(a.username);
  auto construit = construire_message(a.username, a.message, message_id,
                                      {.enveloppe_propre = true, .garder_bcc = true}, std::chrono::system_clock::now());
  if (!construit) return std::unexpected(construit.error());

  auto poignee = obtenir_session(a.username);
  if (!poignee) return std::unexpected(poignee.error());
  if (auto d = deposer_message(*poignee->session, a.draftsFolder, construit->octets, {"\\Draft", "\\Seen"}, std::nullopt);
      !d) {
    fermer_session(std::move(*poignee));
    return std::unexpected(erreur_imap(d.error(), "l’enregistrement du brouillon"));
  }
  construit->octets.clear();
  construit->octets.shrink_to_fit();

  auto suite = apres_depot(*poignee->session, a, message_id);
  if (suite.session_saine) {
    rendre_session(std::move(*poignee));
    return std::move(suite.uid);
  }
  fermer_session(std::move(*poignee));
  // The draft is stored but the connection broke before it was found: once
  // more on a fresh session, or the earlier version would stay beside it.
  if (suite.recherche_coupee) {
    auto neuve = obtenir_session(a.username);
    if (!neuve) return std::optional<std::uint32_t>{};
    suite = apres_depot(*neuve->session, a, message_id);
    if (suite.session_saine)
      rendre_session(std::move(*neuve));
    else
      fermer_session(std::move(*neuve));
    if (!suite.uid) return std::optional<std::uint32_t>{};  // stored all the same
  }
  return std::move(suite.uid);
}

}  // namespace velto::mail
