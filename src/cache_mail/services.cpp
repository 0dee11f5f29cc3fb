// The list command's services on the mail copy.
#include "cache_mail/services.hpp"

#include <algorithm>
#include <limits>
#include <map>
#include <set>

#include "cache_mail/copie.hpp"
#include "cache_mail/enregistrements.hpp"
#include "cache_mail/marques.hpp"
#include "cache_mail/rafraichir.hpp"
#include "cache_mail/stockage.hpp"
#include "cache_mail/textes_recherche.hpp"
#include "mail/dossiers/dossiers.hpp"
#include "mail/erreurs_mail.hpp"
#include "mail/lecture/lecture_imap.hpp"

namespace velto::cache_mail {

namespace {

using Entetes = std::vector<mail::MailHeaderDto>;

// Answers a page of headers from the mail copy and completes it from the server. Both page
// functions read the copy first, inside `lire_copie`, which holds the slot just for that read,
// then ask the server through `au_serveur`. A bare nullopt in their answer means the copy went
// away, while a silent server merely leaves the page with what the copy gave. The period functions
// turn calendar days into bounds in seconds.
std::int64_t secondes_jour(mail::Jour jour) {
  return std::chrono::sys_seconds(std::chrono::sys_days(jour)).time_since_epoch().count();
}

// Work on the copy under the slot, while it is still on and of the page's
// generation; nothing when it went away.
template <typename T, typename F>
Resultat<std::optional<T>> lire_copie(const PageCopie& page, F&& travail) {
  CopieMails* c = copie_mails();
  if (!c) return std::nullopt;
  auto slot = c->copie.prendre();
  // The generation ties the read to the copy that `page.uids` came from; nullopt here sends the
  // caller to the server rather than to rows of another generation.
  auto copie = ouvrir_copie_gardee(*c, slot, {.generation = page.generation});
  if (!copie) return std::unexpected(copie.error());
  if (!*copie) return std::nullopt;
  auto r = travail(**copie);
  if (!r) return std::unexpected(r.error());
  return std::optional<T>(std::move(*r));
}

// A session of the box with the folder selected for `travail`; a "reseau"
// failure marks the server silent and answers nullopt (go on without it).
template <typename T, typename F>
Resultat<std::optional<T>> au_serveur(const PageCopie& page, F&& travail) {
  auto r = mail::avec_dossier<T>(page.boite, page.dossier, std::forward<F>(travail));
  if (r) return std::optional<T>(std::move(*r));
  // Failures with another code go back to the caller, so a refused password does not pass for a
  // silent server.
  if (mail::a_le_code(r.error(), mail::code::reseau)) {
    marquer_serveur_muet(page.boite);
    return std::optional<T>();
  }
  return std::unexpected(r.error());
}

}  // namespace

std::pair<std::int64_t, std::int64_t> bornes_periode(const mail::Periode& p) {
  // A local day begins at UTC midnight less the offset: with 120 minutes, 1970-01-02 starts at
  // 86400 - 7200 = 79200.
  const std::int64_t decalage = std::int64_t(60) * p.decalage_minutes;
  std::int64_t debut = std::numeric_limits<std::int64_t>::min();
  std::int64_t fin = std::numeric_limits<std::int64_t>::max();
  if (p.du) debut = secondes_jour(*p.du) - decalage;
  // The end is the midnight after `au`, which keeps the last day whole. The last day the calendar
  // type can hold has no next day, so that end stays open.
  if (p.au && *p.au != mail::Jour{std::chrono::year::max(), std::chrono::December, std::chrono::day(31)})
    fin = secondes_jour(mail::Jour(std::chrono::sys_days(*p.au) + std::chrono::days(1))) - decalage;
  return {debut, fin};
}

// Without bounds the date is not even parsed.
bool dans_periode(const mail::Periode& p, std::string_view date) {
  if (!p.du && !p.au) return true;
  return dans_periode(p, secondes_rfc3339(date));
}

// Start included, end excluded, so a message at midnight belongs to one day.
bool dans_periode(const mail::Periode& p, std::optional<std::int64_t> secondes) {
  if (!secondes || (!p.du && !p.au)) return true;
  auto [debut, fin] = bornes_periode(p);
  return debut <= *secondes && *secondes < fin;
}

bool erreur_identifiants(std::string_view erreur) {
  return mail::a_le_code(erreur, mail::code::identifiants_refuses) ||
         mail::a_le_code(erreur, mail::code::secret_absent);
}

std::optional<Resultat<Entetes>> entetes_uids(const PageCopie& page) {
  std::vector<std::uint32_t> uids_page;
  // The copy's share of the page: with 5 uids, 3 to pass over and a limit of 4, the last 2 uids.
  for (std::size_t i = page.a_passer; i < page.uids.size() && uids_page.size() < page.limite; ++i)
    uids_page.push_back(page.uids[i]);
  auto lu = lire_copie<Entetes>(page, [&](Copie& copie) -> Resultat<Entetes> {
    Entetes r;
    for (auto uid : uids_page) {
      auto e = lire_entete_copie(copie, page.cle, uid);
      // A header that fails to open fails the page, while a uid whose row has gone is left out.
      if (!e) return std::unexpected(e.error());
      if (*e) r.push_back(std::move(**e));
    }
    return r;
  });
  if (!lu) return Resultat<Entetes>(std::unexpected(lu.error()));
  if (!*lu) return std::nullopt;
  Resultat<Entetes> lus = std::move(**lu);
  // The server is asked when the cached uids end before the page does. The sum is made in size_t
  // so that two 32-bit values cannot wrap.
  if (std::size_t(page.a_passer) + page.limite <= page.uids.size() || page.muet) return lus;

  // In the paging, the messages known to the server alone follow all the cached ones. With 10
  // cached uids and 15 to pass over, 5 of those are still to be skipped.
  const std::size_t a_sauter = page.a_passer >= page.uids.size() ? page.a_passer - page.uids.size() : 0;
  const std::size_t manque = page.limite - uids_page.size();
  // Cached uids are excluded from the server's list, otherwise they would show up on two pages.
  const std::set<std::uint32_t> copies(page.uids.begin(), page.uids.end());
  auto complement = au_serveur<Entetes>(page, [&](mail::imap::Session& s) -> Resultat<Entetes> {
    auto uids = mail::chercher_uids(s, std::nullopt, page.periode.du, page.periode.au);
    if (!uids) return std::unexpected(uids.error());
    std::vector<std::uint32_t> pris;
    std::size_t vus = 0;
    for (auto u : *uids) {
      if (copies.contains(u)) continue;
      // Counted after the cached uids are set aside, so the skip applies to the server's extra
      // messages alone.
      if (vus++ < a_sauter) continue;
      if (pris.size() == manque) break;
      pris.push_back(u);
    }
    return entetes_et_extraits(s, page.dossier, pris);
  });
  if (!complement) return Resultat<Entetes>(std::unexpected(complement.error()));
  if (*complement)
    for (auto& e : **complement) lus->push_back(std::move(e));
  return lus;
}

std::optional<Resultat<Entetes>> chercher_dans_copie(const PageCopie& page, std::string_view recherche) {
  using Reponse = Resultat<Entetes>;
  // 1.
  const auto mots = mots_recherche(recherche);

  // 2–3. The folder's cached headers by uid, each matched as it is read: its
  // text is built, searched and dropped at once.
  std::map<std::uint32_t, mail::MailHeaderDto> carte;
  // `carte` keeps every header read, matching or not: the later steps need the dates of body
  // matches and the headers of the server's matches.
  std::set<std::uint32_t> trouves;
  auto lus = lire_copie<bool>(page, [&](Copie& copie) -> Resultat<bool> {
    auto r = parcourir_entetes(copie, page.cle, [&](std::uint32_t uid, mail::MailHeaderDto&& e) {
      // The match comes before the move below, which empties the header.
      if (tous_les_mots(texte_entete(e), mots) && dans_periode(page.periode, e.date)) trouves.insert(uid);
      carte.emplace_hint(carte.end(), uid, std::move(e));
    });
    if (!r) return std::unexpected(r.error());
    return true;
  });
  if (!lus) return Reponse(std::unexpected(lus.error()));
  if (!*lus) return std::nullopt;

  // 4. The server's own search.
  bool joignable = false;
  if (!page.muet) {
    const std::string texte(recherche);
    auto serveur = au_serveur<std::vector<std::uint32_t>>(
        page, [&](mail::imap::Session& s) { return mail::chercher_uids(s, texte, page.periode.du, page.periode.au); });
    // An error other than silence ends the search, even with cached matches at hand.
    if (!serveur) return Reponse(std::unexpected(serveur.error()));
    // An answer without uids still counts as reachable, and the cached bodies are then not
    // searched.
    if (*serveur) {
      joignable = true;
      trouves.insert((*serveur)->begin(), (*serveur)->end());
    }
  }

  // 5. Without the server, the cached bodies; a uid that already matches
  // needs its body opened no more.
  if (!joignable) {
    // The copy is opened a second time, and may have changed generation since the headers were
    // read; the whole search then gives nullopt.
    auto corps = lire_copie<bool>(page, [&](Copie& copie) -> Resultat<bool> {
      auto r = parcourir_corps(
          copie, page.cle, [&](std::uint32_t uid) { return !trouves.contains(uid); },
          [&](std::uint32_t uid, mail::MailBodyDto&& b) {
            // The words must all be in the body's text; one in the header and one in the body do
            // not add up to a match.
            if (!tous_les_mots(texte_corps(b), mots)) return;
            auto e = carte.find(uid);
            // Without a cached header there is no date to test, and the match is kept.
            if (e == carte.end() || dans_periode(page.periode, e->second.date)) trouves.insert(uid);
          });
      if (!r) return std::unexpected(r.error());
      return true;
    });
    if (!corps) return Reponse(std::unexpected(corps.error()));
    if (!*corps) return std::nullopt;
  }

  // 6. The page, newest first.
  std::vector<std::uint32_t> uids_page;
  std::size_t rang = 0;
  // The set is in rising uid order, so walking it backwards puts the highest uid first: from 3, 5,
  // 8, 9 with 1 to pass over and a limit of 2, the page is 8, 5.
  for (auto it = trouves.rbegin(); it != trouves.rend() && uids_page.size() < page.limite; ++it)
    if (rang++ >= page.a_passer) uids_page.push_back(*it);

  // 7. The page's headers the copy lacks, from the server when it answered.
  std::vector<std::uint32_t> manquants;
  for (auto u : uids_page)
    if (!carte.contains(u)) manquants.push_back(u);
  if (!manquants.empty() && joignable) {
    auto lus_serveur = au_serveur<Entetes>(
        page, [&](mail::imap::Session& s) { return entetes_et_extraits(s, page.dossier, manquants); });
    if (!lus_serveur) return Reponse(std::unexpected(lus_serveur.error()));
    // If the server fell silent since its search, the page goes on with the cached headers.
    if (*lus_serveur)
      for (auto& e : **lus_serveur) carte.emplace(e.uid, std::move(e));
  }

  // 8. The page from the map.
  Entetes r;
  r.reserve(uids_page.size());
  // A uid still without a header is dropped, so the page can be shorter than the limit.
  for (auto u : uids_page)
    if (auto i = carte.find(u); i != carte.end()) r.push_back(std::move(i->second));
  return Reponse(std::move(r));
}

}  // namespace velto::cache_mail
