// The mail copy's state, settings, emptying, per-box duration and estimate.
#include "cache_mail/etat_copie.hpp"

#include <algorithm>
#include <filesystem>
#include <limits>

#include "cache_mail/enregistrements.hpp"
#include "cache_mail/fenetre.hpp"
#include "cache_mail/marques.hpp"
#include "cache_mail/rafraichir.hpp"
#include "cache_mail/reglages.hpp"
#include "mail/dossiers/dossiers.hpp"
#include "mail/lecture/lecture_mime.hpp"
#include "services/copies.hpp"

namespace velto::cache_mail {

namespace fs = std::filesystem;

namespace {

// Answers the interface's commands on the mail copy from three sources: settings in memory, the
// database read under the `copie` slot, and file sizes on disk. A state request merges per-folder
// statistics into per-box records, adds each box's duration, and falls back to the settings alone
// when the database gives nothing. The commands that change a setting check the duration, save it,
// then wake the background work and return a fresh state. Since `etat_copie` takes the slot
// itself, `regler_duree_boite` ends its own slot scope before calling it.
constexpr std::string_view SQL_STATISTIQUES =
    "SELECT d.cle, d.etat, COUNT(m.uid), COUNT(m.corps),\n"
    "                            COALESCE(SUM(LENGTH(m.entete)), 0) + COALESCE(SUM(LENGTH(m.corps)), 0)\n"
    "                     FROM dossiers d LEFT JOIN messages m ON m.dossier = d.cle GROUP BY d.cle";
// COUNT(corps) skips rows whose body is NULL, so one pass gives both the messages and those with a
// body.
constexpr std::string_view SQL_COMPTER = "SELECT COUNT(*), COUNT(corps) FROM messages";
// A box that already has a row gets its months replaced instead of failing on the key.
constexpr std::string_view SQL_DUREE_BOITE =
    "INSERT INTO durees (boite, mois) VALUES (?1, ?2)\n"
    "                     ON CONFLICT(boite) DO UPDATE SET mois = excluded.mois";
// The last second of year 9999.
constexpr std::int64_t DERNIERE_SECONDE = 253402300799;

// Clamped before the conversion: -1 would otherwise become 18446744073709551615 and swamp the
// sums.
std::uint64_t positif(std::int64_t n) { return n < 0 ? 0 : std::uint64_t(n); }

Json json_boite(const EtatBoiteCopie& b) {
  Json j = Json::object();
  j["adresse"] = b.adresse;
  j["mois"] = b.mois;
  j["messages"] = b.messages;
  j["corps"] = b.corps;
  j["octets"] = b.octets;
  return j;
}


void trier(std::vector<EtatBoiteCopie>& boites) {
  std::sort(boites.begin(), boites.end(),
            [](const EtatBoiteCopie& a, const EtatBoiteCopie& b) { return a.adresse < b.adresse; });
}

// The three database files that exist, their sizes added up.
std::uint64_t taille_fichiers(const fs::path& dossier) {
  std::uint64_t total = 0;
  for (std::string_view suffixe : {"", "-wal", "-shm"}) {
    fs::path f = dossier / NOM_BASE;
    // `+=` extends the file name itself, where `/` would look for the suffix as a child of the
    // database file.
    f += std::string(suffixe);
    std::error_code ec;
    // The error_code form does not throw. A file that is absent sets `ec`, and its returned size
    // must then stay out of the total.
    auto n = fs::file_size(f, ec);
    if (!ec) total += n;
  }
  return total;
}

// Statistics, given boxes and durations, counts: step 3 of the state; false
// when the copy is off or has no database.
Resultat<bool> lire_etat_base(CopieMails& c, const std::vector<std::string>& boites, EtatCopie& e) {
  // Held until the return, so statistics, durations and counts are read without another holder of
  // the slot coming in between.
  auto slot = c.copie.prendre();
  auto copie = ouvrir_copie_gardee(c, slot, {});
  if (!copie) return std::unexpected(copie.error());
  if (!*copie) return false;
  auto stats = statistiques_copie(**copie);
  if (!stats) return std::unexpected(stats.error());
  // Boxes without cached folders get a record with zero counters. The search covers records added
  // by earlier turns, so a box given twice is listed once.
  for (const auto& b : boites) {
    std::string adresse = cle_boite(b);
    if (std::none_of(stats->begin(), stats->end(), [&](const EtatBoiteCopie& s) { return s.adresse == adresse; }))
      stats->push_back({std::move(adresse)});
  }
  // Runs after the additions above, so that boxes with nothing cached receive their duration too.
  for (auto& s : *stats) {
    auto m = duree_boite(**copie, s.adresse);
    if (!m) return std::unexpected(m.error());
    s.mois = *m;
  }
  // Counted over the whole table, not summed from the boxes: a folder whose state cannot be opened
  // is missing from the statistics but its messages still count here.
  auto n = compter_copie(**copie);
  if (!n) return std::unexpected(n.error());
  e.messages = n->first;
  e.corps = n->second;
  e.boites = std::move(*stats);
  return true;
}

Resultat<std::uint64_t> compter_fenetre(std::string_view boite, std::uint32_t mois) {
  auto dossiers = mail::lister_dossiers_compte(boite);
  if (!dossiers) return std::unexpected(dossiers.error());
  const std::string critere = critere_depuis(date_depuis_mois(mois));
  std::uint64_t n = 0;
  for (const auto& d : *dossiers) {
    if (!dossier_a_copier(d)) continue;
    // Every message is wanted, so the folder's own total is enough and no search is made.
    if (mois == 0) {
      n += d.total;
      continue;
    }
    // One failed search gives up the whole count, since a partial number would pass for a low
    // estimate.
    auto uids = compter_messages(boite, d.path, critere);
    if (!uids) return std::unexpected(uids.error());
    n += uids->size();
  }
  return n;
}

}  // namespace

Json json_etat_copie(const EtatCopie& e) {
  Json j = Json::object();
  j["disponible"] = e.disponible;
  j["actif"] = e.actif;
  j["mois"] = e.mois;
  j["octets"] = e.octets;
  j["messages"] = e.messages;
  j["corps"] = e.corps;
  j["derniereSynchro"] = texte_ou_null(e.derniere_synchro);
  j["enCours"] = e.en_cours;
  j["derniereErreur"] = texte_ou_null(e.derniere_erreur);
  Json boites = Json::array();
  for (const auto& b : e.boites) boites.push_back(json_boite(b));
  j["boites"] = std::move(boites);
  return j;
}

Json json_estimation(const EstimationCopie& e) {
  Json j = Json::object();
  j["messages"] = e.messages;
  j["octets"] = e.octets;
  j["octetsActuels"] = e.octets_actuels;
  // Null means the free space is unknown, which differs from 0, a full disk.
  j["placeLibre"] = e.place_libre ? Json(*e.place_libre) : Json(nullptr);
  return j;
}

Resultat<void> verifier_duree(std::uint32_t mois) {
  if (!duree_acceptee(mois)) return std::unexpected(std::string(TEXTE_DUREE_INCONNUE));
  return {};
}

// Only a shorter window can leave messages to drop: 12 to 3 and 0 to 6 give true, while 3 to 12, 6
// to 6 and 6 to 0 give false.
bool compaction_demandee(std::uint32_t ancien, std::uint32_t nouveau) {
  return nouveau != 0 && (ancien == 0 || nouveau < ancien);
}

std::optional<std::string> instant_rfc3339(std::int64_t ms) {
  // Rounds down where C++ division rounds toward zero: -1 ms gives 0 - 1 = -1 s and is refused
  // below, instead of passing for the first second of 1970; 1999 ms gives 1 s.
  const std::int64_t s = ms / 1000 - (ms % 1000 < 0 ? 1 : 0);
  if (s < 0 || s > DERNIERE_SECONDE) return std::nullopt;
  return mail::date_rfc3339(s);
}

// The query's LEFT JOIN keeps folders that hold no message, and its COALESCE turns their NULL sums
// into 0. Rows come one per folder and are gathered here by the box named in the folder's sealed
// state.
Resultat<std::vector<EtatBoiteCopie>> statistiques_copie(Copie& copie) {
  auto s = copie.base.preparer_en_cache(SQL_STATISTIQUES);
  if (!s) return std::unexpected(s.error());
  std::vector<EtatBoiteCopie> boites;
  for (;;) {
    auto ligne = (*s)->pas();
    if (!ligne) return std::unexpected(ligne.error());
    if (!*ligne) break;
    // The folder key is part of the associated data, so a state opens only with the key of the row
    // it was sealed for.
    const std::string cle = (*s)->texte(0);
    auto etat = lire_etat_dossier(copie, donnees_etat(cle), (*s)->blob(1));
    // An unreadable folder is left out with its messages, so one damaged record does not hide the
    // others.
    if (!etat) continue;
    const std::uint64_t messages = positif((*s)->entier(2)), corps = positif((*s)->entier(3)),
                        octets = positif((*s)->entier(4));
    // Folders of one box add up: two folders of 10 and 5 messages end as one record of 15.
    auto b = std::find_if(boites.begin(), boites.end(), [&](const EtatBoiteCopie& x) { return x.adresse == etat->boite; });
    if (b == boites.end()) {
      boites.push_back({etat->boite, 0, messages, corps, octets});
    } else {
      b->messages += messages;
      b->corps += corps;
      b->octets += octets;
    }
  }
  trier(boites);
  return boites;
}

Resultat<std::pair<std::uint64_t, std::uint64_t>> compter_copie(Copie& copie) {
  auto s = copie.base.preparer_en_cache(SQL_COMPTER);
  if (!s) return std::unexpected(s.error());
  auto ligne = (*s)->pas();
  if (!ligne) return std::unexpected(ligne.error());
  // A COUNT without GROUP BY yields one row even on an empty table, so no row at all is an error
  // and not a zero.
  if (!*ligne) return std::unexpected(erreur_base("le compte des messages n’a pas répondu"));
  return std::pair{positif((*s)->entier(0)), positif((*s)->entier(1))};
}

EtatCopie etat_copie(const std::vector<std::string>& boites) {
  EtatCopie e;
  CopieMails* c = copie_mails();
  if (!c) return e;
  {
    // Both fields are read in one hold, so they belong to the same settings.
    auto r = c->reglages.prendre();
    e.actif = r->actif;
    e.mois = r->mois;
  }
  bool lu = false;
  EtatCopie base;
  // A read error and a copy that is off are treated alike: the state is still returned, from the
  // settings.
  if (auto r = lire_etat_base(*c, boites, base); r && *r) {
    e.messages = base.messages;
    e.corps = base.corps;
    e.boites = std::move(base.boites);
    lu = true;
  }
  // The boxes' own durations live in the database, so without it each box shows the global one.
  if (!lu)
    for (const auto& b : boites) e.boites.push_back({cle_boite(b), e.mois});
  trier(e.boites);
  e.octets = taille_fichiers(c->dossier);
  if (auto synchro = *c->derniere_synchro.prendre()) e.derniere_synchro = instant_rfc3339(*synchro);
  e.en_cours = c->en_cours.load();
  e.derniere_erreur = *c->derniere_erreur.prendre();
  e.disponible = true;
  return e;
}

Resultat<EtatCopie> regler_copie(bool actif, std::uint32_t mois) {
  if (auto r = verifier_duree(mois); !r) return std::unexpected(r.error());
  CopieMails* c = copie_mails();
  if (!c) return std::unexpected(std::string(TEXTE_COPIE_PAS_PRETE));
  // Written beside the file, then renamed over it: a crash leaves the old
  // settings or the new ones, never the defaults.
  if (auto r = enregistrer_reglages(c->dossier, Reglages{mois, actif}); !r) return std::unexpected(r.error());
  // The old duration is read and replaced in one hold, so the compaction rule compares against the
  // value really replaced.
  std::uint32_t ancien;
  {
    auto r = c->reglages.prendre();
    ancien = r->mois;
    *r = Reglages{mois, actif};
  }
  // The flag is only raised here; a change that needs no compaction leaves an earlier request
  // standing.
  if (compaction_demandee(ancien, mois)) c->a_compacter.exchange(true);
  // Comes after the settings say off, so an opening that respects them does not bring the database
  // back.
  if (!actif) fermer_et_effacer_copie();
  reveiller_copie();
  return etat_copie({});
}

// The settings are left as they are; only the stored copy goes.
Resultat<EtatCopie> vider_copie() {
  if (!copie_mails()) return std::unexpected(std::string(TEXTE_COPIE_PAS_PRETE));
  fermer_et_effacer_copie();
  reveiller_copie();
  return etat_copie({});
}

Resultat<EtatCopie> regler_duree_boite(std::string_view boite, std::uint32_t mois) {
  if (auto r = verifier_duree(mois); !r) return std::unexpected(r.error());
  CopieMails* c = copie_mails();
  if (!c) return std::unexpected(std::string(TEXTE_COPIE_PAS_PRETE));
  const std::string adresse = cle_boite(boite);
  std::uint32_t ancien;
  {
    auto slot = c->copie.prendre();
    // Set whether the copy is on or not, creating its database.
    auto copie = ouvrir_copie_gardee(*c, slot, {.si_active = false, .creer = true});
    if (!copie) return std::unexpected(copie.error());
    // Read before the write below overwrites it. A box without a row gives the global duration, so
    // going from a global 12 to its own 3 asks for a compaction.
    auto a = duree_boite(**copie, adresse);
    if (!a) return std::unexpected(a.error());
    ancien = *a;
    auto s = (*copie)->base.preparer_en_cache(SQL_DUREE_BOITE);
    if (!s) return std::unexpected(s.error());
    // The row is keyed by the fingerprint that `duree_boite` looks up, not by the address.
    if (auto r = (*s)->lier_texte(1, empreinte_boite(**copie, adresse)); !r) return std::unexpected(r.error());
    if (auto r = (*s)->lier_entier(2, mois); !r) return std::unexpected(r.error());
    if (auto r = (*s)->executer(); !r) return std::unexpected(r.error());
  }
  if (compaction_demandee(ancien, mois)) c->a_compacter.exchange(true);
  noter_changement(adresse);
  reveiller_copie();
  // Passing the box makes it appear in the returned state even when none of its folders is cached.
  return etat_copie({std::string(boite)});
}

// Takes the box's own average from 50 messages, else that of all boxes, else the assumed size. A
// box with 10 messages among 200 totalling 3,000,000 bytes gets 15,000.
std::uint64_t taille_moyenne(const std::vector<EtatBoiteCopie>& stats, std::string_view adresse) {
  EtatBoiteCopie boite, total;
  for (const auto& s : stats) {
    if (s.adresse == adresse) boite = s;
    total.messages += s.messages;
    total.octets += s.octets;
  }
  std::uint64_t moyenne = TAILLE_MESSAGE_SUPPOSEE;
  if (boite.messages >= MESSAGES_POUR_MOYENNE)
    moyenne = boite.octets / boite.messages;
  else if (total.messages >= MESSAGES_POUR_MOYENNE)
    moyenne = total.octets / total.messages;
  // Whole division gives 0 when there are fewer bytes than messages; at least 1 keeps the estimate
  // from vanishing.
  return std::max<std::uint64_t>(moyenne, 1);
}

std::uint64_t produit_borne(std::uint64_t messages, std::uint64_t moyenne) {
  std::uint64_t r;
  // On overflow `r` holds the wrapped product, which must not be returned.
  if (__builtin_mul_overflow(messages, moyenne, &r)) return std::numeric_limits<std::uint64_t>::max();
  return r;
}

Resultat<EstimationCopie> estimer_copie(std::string_view boite, std::uint32_t mois) {
  if (auto r = verifier_duree(mois); !r) return std::unexpected(r.error());
  CopieMails* c = copie_mails();
  if (!c) return std::unexpected(std::string(TEXTE_COPIE_PAS_PRETE));
  const std::string adresse = cle_boite(boite);
  // Counted before the slot is taken, so the searches do not hold up other users of the copy.
  auto n = compter_fenetre(adresse, mois);
  if (!n) return std::unexpected(n.error());
  EstimationCopie e;
  e.messages = *n;
  std::uint64_t moyenne = TAILLE_MESSAGE_SUPPOSEE;
  std::optional<std::vector<EtatBoiteCopie>> stats;
  {
    auto slot = c->copie.prendre();
    // Whether the copy is on or not, an existing database only.
    auto copie = ouvrir_copie_gardee(*c, slot, {.si_active = false});
    if (!copie) return std::unexpected(copie.error());
    if (*copie) {
      auto s = statistiques_copie(**copie);
      if (!s) return std::unexpected(s.error());
      stats = std::move(*s);
    }
  }
  // Without a database the assumed size stands and the current size stays 0: 1,000 messages then
  // give 20,000,000 bytes.
  if (stats) {
    moyenne = taille_moyenne(*stats, adresse);
    for (const auto& s : *stats)
      if (s.adresse == adresse) e.octets_actuels = s.octets;
  }
  e.octets = produit_borne(e.messages, moyenne);
  e.place_libre = services::place_libre(c->dossier);
  return e;
}

}  // namespace velto::cache_mail
