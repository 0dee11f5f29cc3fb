// The mail copy's background worker.
#include "cache_mail/travailleur.hpp"

#include <fmt/format.h>

#include <map>
#include <optional>
#include <set>

#include "cache_mail/enregistrements.hpp"
#include "cache_mail/fenetre.hpp"
#include "cache_mail/marques.hpp"
#include "cache_mail/rafraichir.hpp"
#include "cache_mail/services.hpp"
#include "cache_mail/stockage.hpp"
#include "mail/dossiers/dossiers.hpp"
#include "mail/erreurs_mail.hpp"
#include "mail/lecture/lecture_message.hpp"

namespace velto::cache_mail {

namespace {

// Keeps the mail copy up to date in passes separated by a wait. A pass refreshes the folders of
// the copied boxes one after the other, compacts the database when asked to, then fetches missing
// bodies in small batches until a deadline all boxes share. The work on a box carries the
// generation read at its start and writes under it, so a change of generation ends that work.
// Errors end up in the context's single last error, where a later one replaces an earlier one.
constexpr std::string_view SQL_LOT_CORPS =
    "SELECT m.dossier, m.uid FROM messages m JOIN dossiers d ON d.cle = m.dossier "
    "WHERE d.boite = ?1 AND m.corps IS NULL AND m.essais < ?2 "
    "ORDER BY m.date DESC LIMIT ?3";
// The page cache of that query: enough for the b-tree's inner pages.
constexpr int PAGES_LOT_CORPS = 16;
// Counts one failed fetch. Once `essais` reaches ESSAIS_CORPS the batch query passes the message
// over, so one unreadable message cannot hold up the older ones for ever.
constexpr std::string_view SQL_ESSAI_DE_PLUS = "UPDATE messages SET essais = essais + 1 WHERE dossier = ?1 AND uid = ?2";

// One message still without a body: `cle` finds its row in the copy, `chemin` names its folder to
// the server.
struct Entree {
  std::string cle;
  std::string chemin;
  std::uint32_t uid = 0;
};

// The messages of a batch that share a folder, so that one session and one SELECT serve them all.
struct Groupe {
  std::string cle;
  std::string chemin;
  std::vector<std::uint32_t> uids;
};

bool dans_boites_copiees(CopieMails& c, const std::string& boite) { return c.boites_copiees.prendre()->contains(boite); }

// The generation a box's work goes by, or none once the box is no longer to be
// copied. Read before the box is looked for: forgetting the account or
// removing the box takes it out of the set before advancing the generation, so
// work that found the box still there holds a generation those end.
std::optional<std::uint64_t> generation_de_boite(CopieMails& c, const std::string& boite) {
  const std::uint64_t generation = c.generation.load();
  if (!dans_boites_copiees(c, boite)) return std::nullopt;
  return generation;
}

void definir_erreur(CopieMails& c, std::string texte) { *c.derniere_erreur.prendre() = std::move(texte); }

// Steps 3 to 5 of a box: its list stored, its stale folders deleted; answers
// the folders to refresh, or false once an error was recorded.
bool preparer_boite(const std::string& boite, std::uint64_t generation,
                    std::vector<mail::MailFolderDto>& a_rafraichir) {
  // A failed listing returns before anything is deleted; otherwise an unreachable server would
  // look like a box without folders and empty the copy.
  auto liste = mail::lister_dossiers_compte(boite);
  if (!liste) {
    noter_erreur_copie(boite, liste.error());
    return false;
  }
  if (auto r = ecrire_sous_generation(generation, [&](Copie& copie) {
        return copier_liste_dossiers(copie, empreinte_boite(copie, boite), *liste);
      });
      !r) {
    noter_erreur_copie(boite, r.error());
    return false;
  }
  // Only the paths that dossier_a_copier accepts are kept here, so a stored folder the server
  // still lists is deleted too once it is no longer to be copied.
  std::set<std::string> chemins;
  for (const auto& d : *liste)
    if (dossier_a_copier(d)) {
      chemins.insert(d.path);
      a_rafraichir.push_back(d);
    }
  if (auto r = ecrire_sous_generation(generation, [&](Copie& copie) -> Resultat<void> {
        // The stored folders are read into a vector before the first deletion, so the loop does
        // not walk rows it is removing.
        auto stockes = dossiers_copies(copie, empreinte_boite(copie, boite));
        if (!stockes) return std::unexpected(stockes.error());
        for (const auto& [cle, etat] : *stockes)
          if (!chemins.contains(etat.chemin))
            if (auto s = supprimer_dossier_copie(copie, cle); !s) return s;
        return {};
      });
      !r) {
    noter_erreur_copie(boite, r.error());
    return false;
  }
  return true;
}

// The box loop for one box; false when the box's error was recorded.
bool copier_boite(CopieMails& c, const std::string& boite) {
  const auto generation = generation_de_boite(c, boite);
  if (!generation) return true;
  // A server already marked silent costs no connection attempt; the box counts as failed, which
  // keeps the pass from recording a new synchronisation time.
  if (serveur_muet(boite)) {
    definir_erreur(c, fmt::format("{} : le serveur de messagerie ne répondait pas, la copie a servi.", boite));
    return false;
  }
  std::vector<mail::MailFolderDto> dossiers;
  if (!preparer_boite(boite, *generation, dossiers)) return false;
  std::optional<std::string> reseau_garde;
  int erreurs_reseau = 0;
  for (const auto& d : dossiers) {
    // Checked before each folder, since a refresh may take long and the copy may be switched off
    // or erased meanwhile.
    if (!copie_active() || c.generation.load() != *generation) break;
    auto r = rafraichir_dossier(boite, d.path, true, *generation);
    if (r) {
      erreurs_reseau = 0;
      continue;
    }
    if (erreur_identifiants(r.error())) {
      noter_erreur_copie(boite, r.error());
      return false;
    }
    // One network error is forgiven, a second without a successful refresh in between gives the
    // box up. Failure, success, failure goes on to the next folder; failure, failure stops and
    // marks the server silent.
    if (mail::a_le_code(r.error(), mail::code::reseau)) {
      if (erreurs_reseau > 0) {
        noter_erreur_copie(boite, r.error());
        return false;
      }
      erreurs_reseau = 1;
      reseau_garde = r.error();
    }
  }
  // Reached with a forgiven network error: the message is set directly, not through
  // noter_erreur_copie, which would mark the server silent and shut the box out of the body phase.
  // The box still counts as copied.
  if (reseau_garde)
    definir_erreur(c, fmt::format("{} : un dossier n’a pas pu être recopié ({})", boite, phrase_erreur(*reseau_garde)));
  return true;
}

void compacter_sur_demande(CopieMails& c, std::uint64_t generation) {
  // The request is lowered before the work starts, so one made during the compaction stays raised
  // for the next pass.
  if (!c.a_compacter.exchange(false)) return;
  (void)ecrire_sous_generation(generation, [](Copie& copie) { return compacter_copie(copie); });
}

// The next batch of the box, newest first; `lu` false when the generation
// changed or the copy was switched off (nothing opened).
Resultat<std::vector<Entree>> lot_corps(const std::string& boite, std::uint64_t generation, bool& lu) {
  std::vector<Entree> lot;
  lu = false;
  auto r = ecrire_sous_generation(generation, [&](Copie& copie) -> Resultat<void> {
    // Set only once the function runs under the generation, which lets the caller tell work that
    // was refused from a box with no body left to fetch.
    lu = true;
    const std::string b = empreinte_boite(copie, boite);
    auto stockes = dossiers_copies(copie, b);
    if (!stockes) return std::unexpected(stockes.error());
    std::map<std::string, std::string> chemins;
    for (const auto& [cle, etat] : *stockes) chemins[cle] = etat.chemin;
    // The query reads every message row of the box to find the few without a body.
    return copie.base.en_passage(PAGES_LOT_CORPS, [&]() -> Resultat<void> {
      auto s = copie.base.preparer_en_cache(SQL_LOT_CORPS);
      if (!s) return std::unexpected(s.error());
      if (auto e = (*s)->lier_texte(1, b); !e) return e;
      if (auto e = (*s)->lier_entier(2, ESSAIS_CORPS); !e) return e;
      if (auto e = (*s)->lier_entier(3, std::int64_t(LOT_CORPS)); !e) return e;
      for (;;) {
        auto ligne = (*s)->pas();
        if (!ligne) return std::unexpected(ligne.error());
        if (!*ligne) return {};
        auto uid = (*s)->u32(1);
        if (!uid) return std::unexpected(uid.error());
        auto chemin = chemins.find((*s)->texte(0));
        // A row whose folder state did not open has no path to ask the server for and is left out,
        // so a batch may hold fewer than LOT_CORPS entries.
        if (chemin != chemins.end()) lot.push_back({chemin->first, chemin->second, *uid});
      }
    });
  });
  if (!r) return std::unexpected(r.error());
  return lot;
}

// Keeps the order in which folders first appear and the order of uids within each: (A, 9), (B, 8),
// (A, 7) become A with 9 and 7, then B with 8. A linear search will do, as a batch has at most
// LOT_CORPS entries.
std::vector<Groupe> grouper(const std::vector<Entree>& lot) {
  std::vector<Groupe> groupes;
  for (const auto& e : lot) {
    auto g = std::find_if(groupes.begin(), groupes.end(),
                          [&](const Groupe& x) { return x.cle == e.cle && x.chemin == e.chemin; });
    // The insertion may move the vector's storage, so `g` must be taken again from its result.
    if (g == groupes.end()) g = groupes.insert(groupes.end(), Groupe{e.cle, e.chemin, {}});
    g->uids.push_back(e.uid);
  }
  return groupes;
}

// Stores what one group fetched, and counts the attempt of the uid that failed.
Resultat<void> stocker_groupe(std::uint64_t generation, const Groupe& g,
                              const std::vector<std::pair<std::uint32_t, mail::MailBodyDto>>& corps,
                              std::optional<std::uint32_t> echec) {
  return ecrire_sous_generation(generation, [&](Copie& copie) -> Resultat<void> {
    for (const auto& [uid, b] : corps)
      if (auto r = ecrire_corps(copie, g.cle, uid, b); !r) return r;
    if (!echec) return {};
    auto s = copie.base.preparer_en_cache(SQL_ESSAI_DE_PLUS);
    if (!s) return std::unexpected(s.error());
    if (auto r = (*s)->lier_texte(1, g.cle); !r) return r;
    if (auto r = (*s)->lier_entier(2, *echec); !r) return r;
    return (*s)->executer();
  });
}

// QuitterBoite moves on to the next box; FinDeLaPhase ends the body phase for all the boxes left.
enum class Suite { Continuer, QuitterBoite, FinDeLaPhase };

// One batch of the box: fetched group after group, then stored.
Suite lot_de_boite(CopieMails& c, const std::string& boite, std::uint64_t generation,
                   std::chrono::steady_clock::time_point echeance) {
  // The deadline is looked at only between batches, so a batch begun just before it runs to its
  // end.
  if (c.horloge.monotone() >= echeance) return Suite::FinDeLaPhase;
  if (!copie_active() || c.generation.load() != generation) return Suite::QuitterBoite;
  bool lu = false;
  auto lot = lot_corps(boite, generation, lu);
  if (!lot) {
    noter_erreur_copie(boite, lot.error());
    return Suite::QuitterBoite;
  }
  if (!lu || lot->empty()) return Suite::QuitterBoite;
  for (const auto& g : grouper(*lot)) {
    std::vector<std::pair<std::uint32_t, mail::MailBodyDto>> corps;
    std::optional<std::uint32_t> echec;
    auto r = recopier_corps(boite, g.chemin, g.uids, corps, echec);
    // The fetch runs outside the slot and may last; bodies read for a generation that has ended
    // are dropped here.
    if (c.generation.load() != generation) return Suite::QuitterBoite;
    // Stored before `r` is looked at, because a failed fetch may still have brought bodies. With
    // uids 9, 7, 5 and a failure on 7, the body of 9 is written, 7 gets one more attempt and 5
    // waits for a later pass.
    if (auto s = stocker_groupe(generation, g, corps, echec); !s) {
      noter_erreur_copie(boite, s.error());
      return Suite::QuitterBoite;
    }
    if (!r) {
      if (erreur_identifiants(r.error())) noter_erreur_copie(boite, r.error());
      return Suite::QuitterBoite;
    }
  }
  c.horloge.pause(PAUSE_CORPS);
  return Suite::Continuer;
}

void phase_corps(CopieMails& c, const std::vector<std::string>& boites) {
  // One deadline for all the boxes: if the first uses up the 90 seconds, the others get no bodies
  // in this pass.
  const auto echeance = c.horloge.monotone() + DUREE_CORPS;
  for (const auto& boite : boites) {
    // Read afresh, since the refreshes may have taken the box out of the set or marked its server
    // silent.
    const auto generation = generation_de_boite(c, boite);
    if (!generation || serveur_muet(boite)) continue;
    Suite s;
    while ((s = lot_de_boite(c, boite, *generation, echeance)) == Suite::Continuer) {
    }
    if (s == Suite::FinDeLaPhase) return;
  }
}

}  // namespace

// Only the first separator counts: "a: b: c" gives "b: c". The result is a view into `erreur`,
// which must outlive it.
std::string_view phrase_erreur(std::string_view erreur) {
  auto p = erreur.find(": ");
  return p == std::string_view::npos ? erreur : erreur.substr(p + 2);
}

// Both follow-ups steer later work: copier_boite and phase_corps pass over a silent server, and a
// box out of the set gets no generation, so it is not tried again until something puts it back.
void noter_erreur_copie(std::string_view boite, std::string_view erreur) {
  CopieMails* c = copie_mails();
  if (!c) return;
  definir_erreur(*c, fmt::format("{} : {}", boite, phrase_erreur(erreur)));
  if (mail::a_le_code(erreur, mail::code::reseau))
    marquer_serveur_muet(boite);
  else if (erreur_identifiants(erreur))
    c->boites_copiees.prendre()->erase(std::string(boite));
}

Resultat<void> recopier_corps(std::string_view boite, std::string_view dossier, const std::vector<std::uint32_t>& uids,
                              std::vector<std::pair<std::uint32_t, mail::MailBodyDto>>& corps,
                              std::optional<std::uint32_t>& echec) {
  auto p = mail::obtenir_session(boite);
  if (!p) return std::unexpected(p.error());
  // `echec` stays unset when the session or the SELECT fails, so no message is charged with an
  // attempt for it.
  if (auto r = mail::selectionner_dossier(*p->session, dossier); !r) {
    mail::fermer_session(std::move(*p));
    return std::unexpected(r.error());
  }
  for (auto uid : uids) {
    auto b = mail::analyser_message(*p->session, dossier, uid);
    if (!b) {
      echec = uid;
      // After a failure the session is closed; it is given back only when every body was read.
      // Bodies already in `corps` remain there for the caller to store.
      mail::fermer_session(std::move(*p));
      return std::unexpected(b.error());
    }
    corps.emplace_back(uid, std::move(*b));
  }
  mail::rendre_session(std::move(*p));
  return {};
}

void attendre_reveil(CopieMails& c) {
  auto reveil = c.reveil.prendre();
  const auto debut = c.horloge.monotone();
  // The flag is tested and lowered under the same lock, so a wake raised during a pass is not
  // lost: the next wait returns at once. The predicate also absorbs spurious wake-ups.
  if (!*reveil) c.horloge.attendre_jusqua(reveil.verrou(), c.signal_reveil, debut + ATTENTE_PASSE, [&] { return *reveil; });
  *reveil = false;
}

void passe_copie(CopieMails& c) {
  if (!c.reglages.prendre()->actif) return;
  // Before the boxes are read, for the same reason as a box's generation.
  const std::uint64_t generation = c.generation.load();
  std::vector<std::string> boites;
  {
    // Copied so that the lock is not held during the pass and noter_erreur_copie can erase a box
    // from the set without disturbing the loops.
    auto copiees = c.boites_copiees.prendre();
    boites.assign(copiees->begin(), copiees->end());
  }
  if (boites.empty()) return;
  c.en_cours.exchange(true);
  *c.derniere_erreur.prendre() = std::nullopt;
  bool sans_erreur = true;
  for (const auto& boite : boites)
    if (!copier_boite(c, boite)) sans_erreur = false;
  compacter_sur_demande(c, generation);
  phase_corps(c, boites);
  // A copy erased or switched off during the pass has not been brought up to date.
  if (sans_erreur && c.generation.load() == generation && copie_active())
    *c.derniere_synchro.prendre() = c.horloge.maintenant_ms();
  c.en_cours.exchange(false);
}

void travailleur_cache_mail() {
  CopieMails* c = copie_mails();
  if (!c) return;
  for (;;) {
    attendre_reveil(*c);
    passe_copie(*c);
  }
}

}  // namespace velto::cache_mail
