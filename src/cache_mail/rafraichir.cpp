// The folder refresh of the mail copy and its IMAP operations.
#include "cache_mail/rafraichir.hpp"

#include <algorithm>
#include <charconv>
#include <fmt/format.h>

#include "cache_mail/copie.hpp"
#include "cache_mail/enregistrements.hpp"
#include "cache_mail/fenetre.hpp"
#include "cache_mail/marques.hpp"
#include "commun/texte.hpp"
#include "mail/dossiers/dossiers.hpp"
#include "mail/erreurs_mail.hpp"
#include "mail/lecture/lecture_imap.hpp"
#include "mail/lecture/lecture_structure.hpp"

namespace velto::cache_mail {

namespace {

namespace imap = mail::imap;

std::string statut_illisible() { return mail::erreur_mail(mail::code::protocole, TEXTE_STATUT_ILLISIBLE); }

// Compares characters directly, so the result does not depend on the locale and bytes above 127
// are simply not blanks.
bool blanc(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v'; }

// The criteria go into the command as given, so they must already be in IMAP search syntax. The
// uids of several SEARCH responses are merged, and the set sorts them and drops duplicates. No
// match gives an empty set, not a failure.
Resultat<std::set<std::uint32_t>> chercher(std::string_view boite, std::string_view dossier,
                                           std::string_view criteres, std::string_view etape) {
  return mail::avec_dossier<std::set<std::uint32_t>>(
      boite, dossier, [&](imap::Session& s) -> Resultat<std::set<std::uint32_t>> {
        imap::Commande c("UID SEARCH");
        c.atome(criteres);
        auto r = s.executer(c);
        if (!r) return std::unexpected(mail::erreur_imap(r.error(), etape));
        std::set<std::uint32_t> uids;
        for (const auto& rep : r->non_etiquetees)
          if (rep.est("SEARCH"))
            for (const auto& v : rep.valeurs)
              if (auto n = v.nombre()) uids.insert(*n);
        return uids;
      });
}

// The zero byte keeps the two parts apart: without it, box "ab" with folder "c" and box "a" with
// folder "bc" would share one lock. The same key indexes the times of the full flag reads.
std::string cle_verrou(std::string_view boite, std::string_view dossier) {
  std::string cle(boite);
  cle.push_back('\0');
  cle.append(dossier);
  return cle;
}

// This text is stored in the state and compared for equality, so its form must stay fixed: 5 March
// 2024 gives "2024-03-05". Changing the form would make each stored folder look changed once.
std::string texte_fenetre(std::optional<std::chrono::year_month_day> d) {
  if (!d) return "tous";
  return fmt::format("{:04}-{:02}-{:02}", int(d->year()), unsigned(d->month()), unsigned(d->day()));
}

// floor rounds towards the past, so -1 ms falls on 31 December 1969 and not on 1 January 1970.
std::chrono::year_month_day jour_utc(std::int64_t ms) {
  return std::chrono::year_month_day(std::chrono::floor<std::chrono::days>(
      std::chrono::sys_time<std::chrono::milliseconds>(std::chrono::milliseconds(ms))));
}

// statut_dossier, a failure of the command keeping its kind.
std::expected<std::string, mail::ErreurMail> statut_genre(imap::Session& session, std::string_view chemin,
                                                         bool avec_modseq) {
  // Only the check matters here: a name that cannot be quoted fails before a command is sent.
  if (auto cite = mail::citer_imap(chemin); !cite) return std::unexpected(cite.error());
  imap::Commande c("STATUS");
  c.nom_dossier(chemin).atome(avec_modseq ? "(MESSAGES UIDNEXT UIDVALIDITY HIGHESTMODSEQ)" : "(MESSAGES UIDNEXT UIDVALIDITY)");
  auto r = session.executer_brut(c);
  if (!r) return std::unexpected(mail::erreur_imap_genre(r.error(), "l’état du dossier"));
  return std::move(r->brut);
}

// One STATUS exchange on its own session (given back after success, closed
// after a failure); a failure of the greeting, LOGIN or STATUS keeps its kind.
std::expected<std::string, mail::ErreurMail> etape_statut(std::string_view boite, std::string_view dossier,
                                                         bool avec_modseq) {
  auto p = mail::obtenir_session_genre(boite);
  if (!p) return std::unexpected(std::move(p.error()));
  auto r = statut_genre(*p->session, dossier, avec_modseq);
  if (r)
    mail::rendre_session(std::move(*p));
  else
    mail::fermer_session(std::move(*p));
  return r;
}

// The server answered BAD (erreur_imap's "protocole" text, "pas compris").
bool refus_modseq(const mail::ErreurMail& erreur) { return erreur.genre_imap == imap::GenreEchec::Bad; }

// Reads the database part of a step under the store's generation rule: nothing
// (and nothing opened or created) once the copy was erased, a box removed or
// the copy switched off since the refresh read `generation`.
template <typename T, typename F>
Resultat<std::optional<T>> lire_sous_generation(std::uint64_t generation, F&& lecture) {
  // Stays empty when the write succeeds without running the callback. Callers can thus tell a
  // failure, a copy that went away (success with nothing inside) and a value apart.
  std::optional<T> lu;
  auto r = ecrire_sous_generation(generation, [&](Copie& copie) -> Resultat<void> {
    auto v = lecture(copie);
    if (!v) return std::unexpected(v.error());
    lu = std::move(*v);
    return {};
  });
  if (!r) return std::unexpected(r.error());
  return lu;
}

std::vector<std::uint32_t> difference(const std::vector<std::uint32_t>& a, const std::set<std::uint32_t>& b) {
  std::vector<std::uint32_t> r;
  for (auto u : a)
    if (!b.contains(u)) r.push_back(u);
  return r;
}

// After one batch of a batched exchange: nothing to go on with the next, or
// the end of the work with its answer (a failure, or success once the copy
// went away).
using FinLot = std::optional<Resultat<void>>;

// Runs `lot_suivant` on each run of `taille` uids, in their order, until one
// ends the work. Each batch takes its own session: none is held across them.
template <typename F>
Resultat<void> par_lots(const std::vector<std::uint32_t>& uids, std::size_t taille, F&& lot_suivant) {
  // The last batch may be shorter: 250 uids with a size of 100 give 100, 100 and 50. An empty list
  // succeeds without a call. taille must be above zero, or i would not advance.
  for (std::size_t i = 0; i < uids.size(); i += taille) {
    const std::vector<std::uint32_t> lot(uids.begin() + std::ptrdiff_t(i),
                                         uids.begin() + std::ptrdiff_t(std::min(uids.size(), i + taille)));
    if (FinLot fin = lot_suivant(lot)) return std::move(*fin);
  }
  return {};
}

// The batch read from the server handed to `ecrire`; a read or a write that
// fails ends the work.
template <typename T, typename F>
FinLot lot_lu_puis_ecrit(Resultat<T> lu, F&& ecrire) {
  if (!lu) return FinLot(std::unexpected(lu.error()));
  if (auto r = ecrire(*lu); !r) return FinLot(std::move(r));
  // An empty FinLot asks for the next batch, whereas a FinLot holding a successful Resultat<void>
  // stops the work without failure.
  return FinLot();
}

}  // namespace

std::vector<std::string> couper_aux_blancs(std::string_view t) {
  std::vector<std::string> items;
  std::size_t i = 0;
  while (i < t.size()) {
    while (i < t.size() && blanc(t[i])) ++i;
    std::size_t debut = i;
    while (i < t.size() && !blanc(t[i])) ++i;
    if (i > debut) items.emplace_back(t.substr(debut, i - debut));
  }
  return items;
}

Resultat<std::string> statut_dossier(imap::Session& session, std::string_view chemin, bool avec_modseq) {
  return mail::texte_seul(statut_genre(session, chemin, avec_modseq));
}

// The first item that matches the name decides, and its value is the item after it; a name in last
// place has none. "+42" gives 42, while "42x", "++5" or a number above 64 bits gives nullopt.
std::optional<std::uint64_t> valeur_statut(const std::vector<std::string>& items, std::string_view nom) {
  for (std::size_t i = 0; i + 1 < items.size(); ++i) {
    if (!egal_sans_casse_ascii(items[i], nom)) continue;
    std::string_view v = items[i + 1];
    // from_chars does not accept a leading plus sign, so it is removed first.
    if (v.starts_with('+')) v.remove_prefix(1);
    if (v.empty() || !std::all_of(v.begin(), v.end(), [](char ch) { return ch >= '0' && ch <= '9'; }))
      return std::nullopt;
    std::uint64_t n = 0;
    auto [p, ec] = std::from_chars(v.data(), v.data() + v.size(), n);
    if (ec != std::errc() || p != v.data() + v.size()) return std::nullopt;
    return n;
  }
  return std::nullopt;
}

// Other lines may come before the STATUS one, so they are skipped. The result is a view into
// texte, which must outlive it.
std::optional<std::string_view> ligne_statut(std::string_view texte) {
  while (!texte.empty()) {
    std::size_t fin = texte.find('\n');
    std::string_view l = texte.substr(0, fin);
    texte = fin == std::string_view::npos ? std::string_view() : texte.substr(fin + 1);
    if (fin != std::string_view::npos && l.ends_with('\r')) l.remove_suffix(1);
    if (l.size() >= 8 && l.starts_with("* STATUS")) return l;
  }
  return std::nullopt;
}

Resultat<StatutDossier> lire_statut(std::string_view texte) {
  auto ligne = ligne_statut(texte);
  if (!ligne) return std::unexpected(statut_illisible());
  // The last parenthesis is sought because the folder name may hold one too. From `* STATUS "A
  // (b)" (MESSAGES 3 UIDNEXT 8 UIDVALIDITY 5)` the list kept is the one starting at MESSAGES.
  std::size_t p = ligne->rfind('(');
  if (p == std::string_view::npos) return std::unexpected(statut_illisible());
  std::string_view liste = ligne->substr(p + 1);
  while (!liste.empty() && blanc(liste.back())) liste.remove_suffix(1);
  while (!liste.empty() && liste.back() == ')') liste.remove_suffix(1);
  auto items = couper_aux_blancs(liste);
  if (items.size() < 2) return std::unexpected(statut_illisible());
  StatutDossier s;
  for (auto [nom, champ] : {std::pair{"UIDVALIDITY", &s.uidvalidity}, std::pair{"UIDNEXT", &s.uidnext},
                            std::pair{"MESSAGES", &s.messages}}) {
    auto v = valeur_statut(items, nom);
    // These three numbers are required and must fit in 32 bits. One that is absent or above
    // 4294967295 rejects the whole answer, rather than storing a cut value that could later look
    // like an unchanged folder.
    if (!v || *v > 0xFFFFFFFFu) return std::unexpected(statut_illisible());
    *champ = static_cast<std::uint32_t>(*v);
  }
  // Optional, unlike the others: when empty, the refresh treats the folder as one without
  // modification sequences.
  s.highestmodseq = valeur_statut(items, "HIGHESTMODSEQ");
  return s;
}

// This search and the two after it differ only in the step named in the failure text;
// compter_messages too returns the uids, whose number is the size of the set.
Resultat<std::set<std::uint32_t>> chercher_recents(std::string_view boite, std::string_view dossier,
                                                   std::string_view critere) {
  return chercher(boite, dossier, critere, "la recherche des messages récents");
}

Resultat<std::set<std::uint32_t>> compter_messages(std::string_view boite, std::string_view dossier,
                                                   std::string_view critere) {
  return chercher(boite, dossier, critere, "le compte des messages");
}

Resultat<std::set<std::uint32_t>> chercher_alertes(std::string_view boite, std::string_view dossier,
                                                   std::string_view criteres) {
  return chercher(boite, dossier, criteres, "la recherche des alertes et des urgences");
}

// OR is written before its two operands, so four header tests take three OR, and the fifth test
// takes one more in front. Only a state of format 0 gets that fifth test.
std::string criteres_alertes(std::uint32_t format) {
  constexpr std::string_view urgences =
      R"(OR OR OR HEADER X-Priority "1" HEADER X-Priority "2" HEADER Importance "high" HEADER Priority "urgent")";
  if (format != 0) return std::string(urgences);
  return fmt::format(R"(OR HEADER X-Velto-Alerte "" {})", urgences);
}

// With modseq, the server returns only the messages changed after that value; without it, the
// flags of the whole uid set come back.
Resultat<std::vector<DrapeauxUid>> relire_drapeaux_dossier(imap::Session& session, std::string_view ensemble,
                                                           std::optional<std::uint64_t> modseq) {
  imap::Commande c("UID FETCH");
  c.atome(ensemble).atome(modseq ? fmt::format("(UID FLAGS) (CHANGEDSINCE {})", *modseq) : "(UID FLAGS)");
  auto r = session.executer(c);
  if (!r) return std::unexpected(mail::erreur_imap(r.error(), "la lecture des drapeaux"));
  std::vector<DrapeauxUid> liste;
  for (const auto& rep : r->non_etiquetees) {
    if (!rep.est("FETCH")) continue;
    auto item = mail::elements_fetch(rep);
    auto resume = mail::lire_drapeaux(item, 0);
    if (!resume) continue;
    DrapeauxUid d{resume->uid, resume->vu, resume->repondu, resume->marque, resume->brouillon, resume->supprime,
                  resume->mdn_envoye};
    // The server wraps this value in parentheses, as in MODSEQ (624), so it is the first element
    // of a list. Without such an item, d.modseq is left unset.
    for (const auto& [nom, valeur] : item)
      if (nom == "MODSEQ" && valeur->nature == imap::Valeur::Nature::Liste && !valeur->elements.empty())
        d.modseq = valeur->elements[0].nombre64();
    liste.push_back(d);
  }
  return liste;
}

Resultat<std::vector<DrapeauxUid>> lire_tous_drapeaux(std::string_view boite, std::string_view dossier,
                                                      std::uint64_t modseq) {
  return mail::avec_dossier<std::vector<DrapeauxUid>>(
      boite, dossier, [&](imap::Session& s) { return relire_drapeaux_dossier(s, "1:*", modseq); });
}

Resultat<std::vector<DrapeauxUid>> lire_drapeaux_uids(std::string_view boite, std::string_view dossier,
                                                      std::string_view ensemble) {
  return mail::avec_dossier<std::vector<DrapeauxUid>>(
      boite, dossier, [&](imap::Session& s) { return relire_drapeaux_dossier(s, ensemble, std::nullopt); });
}

// Each batch is written before the next is read, so a failure in the third batch comes after the
// first two were handed to appliquer_drapeaux.
Resultat<void> drapeaux_par_lots(std::string_view boite, std::string_view dossier, std::string_view cle_dossier,
                                 std::uint64_t generation, const std::vector<std::uint32_t>& uids) {
  return par_lots(uids, LOT_DRAPEAUX, [&](const std::vector<std::uint32_t>& lot) {
    return lot_lu_puis_ecrit(lire_drapeaux_uids(boite, dossier, imap::ensemble_uids(lot)),
                             [&](const auto& liste) { return appliquer_drapeaux(generation, cle_dossier, liste); });
  });
}

Resultat<std::vector<mail::MailHeaderDto>> entetes_et_extraits(imap::Session& session, std::string_view dossier,
                                                               const std::vector<std::uint32_t>& uids) {
  // IMAP has no notation for an empty uid set, so no command is sent.
  if (uids.empty()) return std::vector<mail::MailHeaderDto>();
  auto lus = mail::lire_entetes(session, dossier, uids);
  if (!lus) return std::unexpected(lus.error());
  if (auto e = mail::extraits(session, lus->entetes, lus->apercus); !e) return std::unexpected(e.error());
  // A server may answer in another order than the one asked for; the caller's order is put back.
  mail::classer_selon_uids(lus->entetes, uids);
  return std::move(lus->entetes);
}

Resultat<std::vector<mail::MailHeaderDto>> entetes_lot(std::string_view boite, std::string_view dossier,
                                                       const std::vector<std::uint32_t>& uids) {
  return mail::avec_dossier<std::vector<mail::MailHeaderDto>>(
      boite, dossier, [&](imap::Session& s) { return entetes_et_extraits(s, dossier, uids); });
}

Resultat<void> entetes_par_lots(std::string_view boite, std::string_view dossier, std::string_view cle_dossier,
                                std::uint64_t generation, const std::vector<std::uint32_t>& uids, bool pauser) {
  CopieMails* c = copie_mails();
  if (!c) return {};
  bool premier = true;
  return par_lots(uids, LOT_ENTETES, [&](const std::vector<std::uint32_t>& lot) -> FinLot {
    // The pause comes between batches, not before the first. It also comes before the generation
    // test, so that an erasure during the pause is seen before the server is asked for more.
    if (pauser && !std::exchange(premier, false)) c->horloge.pause(PAUSE_LOTS);
    // An erased copy ends the work as a success, so the caller has to test the generation itself
    // to know whether the work was completed.
    if (c->generation.load() != generation) return FinLot(Resultat<void>());
    return lot_lu_puis_ecrit(entetes_lot(boite, dossier, lot), [&](const auto& entetes) {
      return inserer_entetes(generation, cle_dossier, entetes);
    });
  });
}

Resultat<void> rafraichir_dossier(std::string_view boite, std::string_view dossier, bool attendre,
                                  std::optional<std::uint64_t> generation) {
  CopieMails* c = copie_mails();
  if (!c) return {};
  // 1. The folder's lock, waited for or given up.
  const std::string cle_dossier_verrou = cle_verrou(boite, dossier);
  // The map is locked only while the folder's mutex is found or created; waiting on the mutex with
  // the map held would block the other folders. The shared pointer keeps the mutex alive for this
  // call.
  std::shared_ptr<std::mutex> verrou;
  {
    auto verrous = c->verrous_dossiers.prendre();
    auto& v = (*verrous)[cle_dossier_verrou];
    if (!v) v = std::make_shared<std::mutex>();
    verrou = v;
  }
  // Held until the function returns, so two refreshes of one folder do not overlap. It is declared
  // after verrou and so unlocks before that pointer is released.
  std::unique_lock<std::mutex> tenu(*verrou, std::defer_lock);
  if (attendre)
    tenu.lock();
  else if (!tenu.try_lock())
    return {};

  // 2–4. A list or a worker's box that began before an erasure stops here.
  const std::uint64_t g0 = generation.value_or(c->generation.load());
  if (c->generation.load() != g0 || !c->reglages.prendre()->actif) return {};
  // Taken before the first exchange and stored as synchro at the end. If t0 is 1000 and the user
  // changes something at 1400, the state keeps 1000 and the next list refreshes again; a time
  // taken at the end would hide that change.
  const std::int64_t t0 = c->horloge.maintenant_ms();

  // 5–6. STATUS, asked again without HIGHESTMODSEQ after a BAD.
  bool avec_modseq = !c->modseq_refuse.load();
  auto texte = etape_statut(boite, dossier, avec_modseq);
  if (!texte && avec_modseq && refus_modseq(texte.error())) {
    // The flag belongs to the context, so one BAD also spares the other folders and boxes the
    // first attempt. Other failures, such as a network one, do not set it.
    c->modseq_refuse.store(true);
    texte = etape_statut(boite, dossier, false);
  }
  if (!texte) return std::unexpected(std::move(texte.error().texte));
  auto s = lire_statut(*texte);
  if (!s) return std::unexpected(s.error());

  // 7. What the copy holds.
  std::string k, b;
  std::optional<EtatDossier> e;
  std::uint32_t mois = 0;
  // The state, the duration and both fingerprints are read in one callback so that they come from
  // the same copy. k and b then serve the later steps.
  auto lu = lire_sous_generation<bool>(g0, [&](Copie& copie) -> Resultat<bool> {
    k = empreinte_dossier(copie, boite, dossier);
    auto etat = etat_dossier_copie(copie, k);
    if (!etat) return std::unexpected(etat.error());
    e = std::move(*etat);
    b = empreinte_boite(copie, boite);
    auto m = duree_boite(copie, boite);
    if (!m) return std::unexpected(m.error());
    mois = *m;
    return true;
  });
  if (!lu) return std::unexpected(lu.error());
  if (!*lu) return {};

  // 8. The window.
  const auto d = date_depuis_mois(mois, jour_utc(t0));
  const std::string fenetre = texte_fenetre(d);

  // 9. Unchanged folder. Without modification sequences the flags are read in
  // full again once the last full read of the folder is 10 minutes old.
  const bool sans_modseq = e && !e->modseq && !s->highestmodseq;
  // A folder with no recorded full read counts as old, so its flags are read again.
  auto lecture_recente = [&] {
    auto lectures = c->lectures_drapeaux.prendre();
    auto i = lectures->find(cle_dossier_verrou);
    return i != lectures->end() && t0 - i->second < FRAICHEUR_DRAPEAUX_MS;
  };
  // Each number catches what the others miss: one arrival and one deletion leave messages at 120
  // but move uidnext from 501 to 502, and a flag change moves only the sequence. A different
  // window, an older format or a change noted at or after synchro also forces the full pass.
  if (e && e->uidvalidity == s->uidvalidity && e->uidnext == s->uidnext && e->messages == s->messages &&
      (sans_modseq || (e->modseq && s->highestmodseq && *e->modseq == *s->highestmodseq)) &&
      e->depuis == fenetre && e->format >= FORMAT_ETAT && e->synchro > dernier_changement(boite) &&
      (!sans_modseq || lecture_recente())) {
    // Only synchro moves, which makes the folder fresh for the next lists without a search.
    EtatDossier nouveau = *e;
    nouveau.synchro = t0;
    return enregistrer_etat_dossier(g0, k, b, nouveau);
  }

  // 10. A new UIDVALIDITY: the folder starts again from nothing.
  if (e && e->uidvalidity != s->uidvalidity) {
    // Under a new UIDVALIDITY the same uid may name another message, so the stored rows cannot be
    // matched with the server's.
    if (auto r = ecrire_sous_generation(g0, [&](Copie& copie) { return supprimer_dossier_copie(copie, k); }); !r)
      return r;
    // Without a state, the steps below take the folder as new: no incremental flag read and no
    // header catch-up, as all its messages are fetched.
    e.reset();
  }

  // 11–13. The window on the server, and the changed flags when CONDSTORE serves.
  const bool incremental = e && e->modseq && s->highestmodseq;
  // The whole window is searched even in the incremental case, because deleted messages are found
  // only by comparing complete uid lists.
  auto r_serveur = chercher_recents(boite, dossier, critere_depuis(d));
  if (!r_serveur) return std::unexpected(r_serveur.error());
  const std::set<std::uint32_t>& recents = *r_serveur;
  // A failed read of the changed flags does not end the refresh: changes stays empty and step 17
  // reads the flags by batches instead.
  std::optional<std::vector<DrapeauxUid>> changes;
  if (incremental)
    if (auto l = lire_tous_drapeaux(boite, dossier, *e->modseq)) changes = std::move(*l);

  // 14. What the copy holds.
  auto lus = lire_sous_generation<std::vector<std::uint32_t>>(g0, [&](Copie& copie) { return uids_dossier(copie, k); });
  if (!lus) return std::unexpected(lus.error());
  if (!*lus) return {};
  // This is the list before steps 15 and 16. With 5, 6, 7 in the copy and 6, 7, 8 on the server, 5
  // is removed, 8 is fetched, and only 6 and 7 go through step 17.
  const std::vector<std::uint32_t>& copie_uids = **lus;
  const std::set<std::uint32_t> copies(copie_uids.begin(), copie_uids.end());

  // 15. Gone.
  if (auto partis = difference(copie_uids, recents); !partis.empty())
    if (auto r = supprimer_messages_copie(g0, k, partis); !r) return r;

  // 16. New, largest first, by batches.
  std::vector<std::uint32_t> nouveaux(recents.rbegin(), recents.rend());
  // The reversed order is kept, so if the work stops midway the highest uids, the latest to
  // arrive, are already in the copy.
  std::erase_if(nouveaux, [&](std::uint32_t u) { return copies.contains(u); });
  if (auto r = entetes_par_lots(boite, dossier, k, g0, nouveaux, true); !r) return r;
  // entetes_par_lots also answers success when the generation moved, hence this second test.
  if (c->generation.load() != g0) return {};

  // 17. Flags of the messages kept.
  std::vector<std::uint32_t> gardes;
  for (auto u : copie_uids)
    if (recents.contains(u)) gardes.push_back(u);
  // A list that is present but empty means that no flag changed; only an absent one leads to the
  // batches.
  if (changes) {
    if (auto r = appliquer_drapeaux(g0, k, *changes); !r) return r;
  } else {
    if (auto r = drapeaux_par_lots(boite, dossier, k, g0, gardes); !r) return r;
    // Recorded only without a sequence, the one case where lecture_recente is consulted, and only
    // after all batches succeeded.
    if (!s->highestmodseq) (*c->lectures_drapeaux.prendre())[cle_dossier_verrou] = t0;
  }

  // 18. Catch-up of the alert and urgency headers of an older state.
  std::uint32_t format = FORMAT_ETAT;
  if (e && e->format < FORMAT_ETAT) {
    auto alertes = chercher_alertes(boite, dossier, criteres_alertes(e->format));
    if (!alertes) {
      // The older format is stored again, so the next refresh cannot take the unchanged path and
      // tries the catch-up once more.
      format = e->format;
    } else {
      std::vector<std::uint32_t> a_relire;
      // Messages that left the window are skipped, and so are those fetched in step 16, whose
      // headers have just been read.
      for (auto it = alertes->rbegin(); it != alertes->rend(); ++it)
        if (copies.contains(*it) && recents.contains(*it)) a_relire.push_back(*it);
      if (auto r = entetes_par_lots(boite, dossier, k, g0, a_relire, false); !r) return r;
    }
  }

  // 19–20. The new state.
  if (c->generation.load() != g0) return {};
  // Saved last, so a step that fails leaves the former state and the next refresh starts over. The
  // numbers are those of the first STATUS: a message that arrived during the work makes the next
  // uidnext differ, and is then picked up.
  EtatDossier nouveau{std::string(boite), std::string(dossier), s->uidvalidity, s->uidnext, s->messages,
                      s->highestmodseq, fenetre, t0, format};
  return enregistrer_etat_dossier(g0, k, b, nouveau);
}

}  // namespace velto::cache_mail
