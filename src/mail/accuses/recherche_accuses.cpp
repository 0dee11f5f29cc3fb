// The search for the read receipts of one sent message.
#include "mail/accuses/recherche_accuses.hpp"

#include <algorithm>
#include <functional>
#include <tuple>
#include <utility>

#include <fmt/format.h>

#include "mail/erreurs_mail.hpp"
#include "mail/lecture/lecture_entetes.hpp"
#include "mail/lecture/lecture_mime.hpp"
#include "mail/imap/reserve_imap.hpp"

namespace velto::mail {

// An absent original identifier is written as null, so the key is present in either case.
Json json_accuse_trouve(const AccuseTrouve& a) {
  return Json{{"folder", a.folder},
              {"uid", a.uid},
              {"from", json_liste(a.from, json_adresse)},
              {"date", a.date},
              {"finalRecipient", a.finalRecipient},
              {"disposition", a.disposition},
              {"originalMessageId", a.originalMessageId ? Json(*a.originalMessageId) : Json(nullptr)}};
}

// Search keys side by side must all hold, and OR joins the two that follow it: the content type,
// and either In-Reply-To or References. HEADER matches substrings, so the bare identifier is found
// inside its brackets, but longer ones containing it match too; lire_rapport_accuse compares
// exactly afterwards.
imap::Commande recherche_accuses(std::string_view identifiant) {
  imap::Commande c("UID SEARCH");
  c.atome("HEADER Content-Type").citee("disposition-notification");
  c.atome("OR HEADER In-Reply-To").citee(identifiant).atome("HEADER References").citee(identifiant);
  return c;
}

// Joins the two fetches by UID: sender, date and folder come from the candidate's header record,
// the disposition from the message parsed here. An item that lacks its UID, matches no candidate
// or does not parse as a report gives nothing, and the search goes on.
std::optional<AccuseTrouve> lire_rapport_accuse(const std::vector<MailHeaderDto>& candidats,
                                                std::string_view identifiant, const ElementsFetch& item) {
  std::optional<std::uint32_t> uid;
  std::optional<std::string> octets;
  for (const auto& [nom, valeur] : item) {
    if (nom == "UID") uid = valeur->nombre();
    if (section_de(nom) == "") octets = valeur->texte_ou_nil();
  }
  if (!uid) return std::nullopt;
  auto entete = std::find_if(candidats.begin(), candidats.end(), [&](const auto& e) { return e.uid == *uid; });
  if (entete == candidats.end() || !octets) return std::nullopt;
  auto message = analyser_mime(*octets);
  if (!message) return std::nullopt;
  // The report's own words: "rfc822;…" and the whole disposition.
  auto rapport = lire_rapport_accuse_brut(*message);
  if (!rapport) return std::nullopt;
  // The report's own Original-Message-ID decides when there is one, even against a matching
  // In-Reply-To. The thread fields count just for reports that do not name the message.
  bool le_sien = rapport->original_message_id
                     ? *rapport->original_message_id == identifiant
                     : entete->inReplyTo == identifiant ||
                           std::find(entete->references.begin(), entete->references.end(), identifiant) !=
                               entete->references.end();
  if (!le_sien) return std::nullopt;
  return AccuseTrouve{entete->folder,
                      entete->uid,
                      entete->from,
                      entete->date,
                      rapport->final_recipient.value_or(""),
                      rapport->disposition.value_or(""),
                      rapport->original_message_id};
}

namespace {

using Accuses = std::vector<AccuseTrouve>;

// EXAMINE opens the folder read-only, so the search cannot alter flags.
std::expected<void, std::string> examiner_inbox(imap::Session& s) {
  auto r = s.executer(imap::Commande("EXAMINE").nom_dossier("INBOX"));
  if (r) return {};
  // NO is the server's answer about the folder itself and gets its own error code; other failures
  // go through the general IMAP wording.
  if (r.error().genre == imap::GenreEchec::No)
    return std::unexpected(erreur_mail(
        code::dossier_introuvable, fmt::format("Le dossier « {} » n’existe pas sur le serveur. {}", "INBOX", r.error().texte)));
  return std::unexpected(erreur_imap(r.error(), "l’ouverture du dossier"));
}

// Steps 4 to 11 on a held session.
std::expected<Accuses, std::string> chercher_sur(imap::Session& s, std::string_view identifiant) {
  if (auto e = examiner_inbox(s); !e) return std::unexpected(e.error());
  auto r = s.executer(recherche_accuses(identifiant));
  if (!r) return std::unexpected(erreur_imap(r.error(), "la recherche des accusés de lecture"));
  std::vector<std::uint32_t> uids;
  for (const auto& rep : r->non_etiquetees)
    if (rep.est("SEARCH"))
      for (const auto& v : rep.valeurs)
        if (auto n = v.nombre()) uids.push_back(*n);
  // Descending order serves twice: equal values become neighbours for unique, and the cut below
  // keeps the highest UIDs, the latest to arrive. 30, 7, 30, 12 becomes 30, 12, 7.
  std::sort(uids.begin(), uids.end(), std::greater<>());
  uids.erase(std::unique(uids.begin(), uids.end()), uids.end());
  if (uids.size() > candidats_max_accuses) uids.resize(candidats_max_accuses);
  // Stops here because a FETCH needs at least one UID; the same holds for `gardes` below.
  if (uids.empty()) return Accuses{};

  auto entetes = lire_entetes(s, "INBOX", uids);
  if (!entetes) return std::unexpected(entetes.error());
  std::vector<std::uint32_t> gardes;
  for (const auto& e : entetes->entetes)
    if (e.isReadReceipt && e.size <= taille_max_accuse) gardes.push_back(e.uid);
  if (gardes.empty()) return Accuses{};

  imap::Commande c("UID FETCH");
  c.atome(imap::ensemble_uids(gardes)).atome("(UID BODY.PEEK[])");
  auto lus = s.executer(c);
  if (!lus) return std::unexpected(erreur_imap(lus.error(), "la lecture des accusés de lecture"));
  Accuses trouves;
  for (const auto& rep : lus->non_etiquetees)
    if (rep.est("FETCH"))
      if (auto a = lire_rapport_accuse(entetes->entetes, identifiant, elements_fetch(rep)))
        trouves.push_back(std::move(*a));
  // Undoes the newest-first order: the result runs by ascending date text, then by UID when dates
  // are equal.
  std::stable_sort(trouves.begin(), trouves.end(), [](const AccuseTrouve& a, const AccuseTrouve& b) {
    return std::tie(a.date, a.uid) < std::tie(b.date, b.uid);
  });
  return trouves;
}

}  // namespace

std::expected<Accuses, std::string> chercher_accuses(std::string_view adresse, std::string_view message_id) {
  auto normal = identifiant_entre_chevrons(message_id);
  if (!normal) return std::unexpected(erreur_mail(code::requete_invalide, "Cet identifiant de message n’est pas valide."));
  // Validation comes before a session is taken and guarantees the brackets that are stripped here:
  // "<a@b>" has 5 characters, and the 3 from position 1 are "a@b".
  const std::string identifiant = normal->substr(1, normal->size() - 2);
  auto h = obtenir_session(adresse);
  if (!h) return std::unexpected(h.error());
  auto r = chercher_sur(*h->session, identifiant);
  // Any failure of the search closes the session, even a plain refusal by the server; it is reused
  // after a success alone.
  if (r)
    rendre_session(std::move(*h));
  else
    fermer_session(std::move(*h));
  return r;
}

}  // namespace velto::mail
