// The watcher of the offline folders: changes that settle become pass requests.
#include "hors_connexion/surveillance.hpp"

#include <algorithm>
#include <cstddef>
#include <filesystem>
#include <map>
#include <set>

#include "comptes/credentials.hpp"
#include "hors_connexion/demandes.hpp"
#include "hors_connexion/inotify.hpp"
#include "hors_connexion/journal.hpp"
#include "socle/noms.hpp"
#include "hors_connexion/sous_racine.hpp"

namespace velto::hors_connexion {
namespace {

using Instant = std::chrono::steady_clock::time_point;

// One pair reduced to what the watcher needs: the id that a pass request carries and the local
// folder to watch. These are copies, so they stay valid after the journal's lock is released.
struct PaireSurveillee {
  std::string id;
  std::string local;
};

// The pairs of the stored account's journal; none without an account, data
// directory or keyring.
std::vector<PaireSurveillee> lire_paires() {
  // A failed read and a missing account both give an empty list, which makes rafraichir drop all
  // the watches until a later refresh finds pairs again.
  auto compte = comptes::lire_compte_stocke(comptes::ENTREE_COMPTE);
  if (!compte || !*compte) return {};
  auto donnees = dossier_donnees_hors_connexion();
  if (!donnees) return {};
  const std::string cle = comptes::cle_trousseau_compte((*compte)->server, (*compte)->username);
  std::vector<PaireSurveillee> r;
  auto& cache = JOURNAL_EN_CACHE();
  std::lock_guard verrou(cache.verrou);
  for (const auto& p : journal_du_compte(cache, *donnees, cle).paires) r.push_back({p.id, p.local});
  return r;
}

// Watches exactly the pairs' existing folders; a folder that cannot be
// watched is tried again at the next refresh.
void rafraichir(VeilleInotify& veille, const std::vector<PaireSurveillee>& paires) {
  std::set<std::string> voulus;
  std::error_code e;
  for (const auto& p : paires)
    if (std::filesystem::is_directory(p.local, e)) voulus.insert(p.local);
  // The loop runs over a copy of the watched roots, so that retirer can change the watcher's own
  // set without disturbing it.
  for (const auto& r : std::set<std::string>(veille.racines()))
    if (!voulus.count(r)) veille.retirer(r);
  for (const auto& v : voulus)
    if (!veille.racines().count(v)) veille.ajouter(v);
}

// The pair whose folder holds `chemin` and no ignored name on the way to it.
const PaireSurveillee* paire_concernee(const std::vector<PaireSurveillee>& paires, std::string_view chemin) {
  for (const auto& p : paires) {
    auto noms = noms_sous_dossier(p.local, chemin);
    if (!noms) continue;
    // One ignored name at any depth discards the path; pairs later in the list are then not tried.
    for (const auto& n : *noms)
      if (noms_ignores(n)) return nullptr;
    return &p;
  }
  return nullptr;
}

// Each change overwrites the pair's instant, so its quiet time starts again. Plain accesses do not
// count, and a change with several paths can mark several pairs.
void noter_changements(const std::vector<Changement>& lus, const std::vector<PaireSurveillee>& paires,
                       std::map<std::string, Instant>& en_attente, Instant maintenant) {
  for (const auto& c : lus) {
    if (c.genre == GenreChangement::Acces) continue;
    for (const auto& chemin : c.chemins)
      if (const auto* p = paire_concernee(paires, chemin)) en_attente[p->id] = maintenant;
  }
}

// The age is truncated to whole seconds: after a change at 10.0 s, a look at 13.9 s finds 3 and
// waits, one at 14.0 s finds 4 and asks. Due ids are collected first because erasing inside the
// loop would invalidate its iterator.
void demander_les_calmes(std::map<std::string, Instant>& en_attente, Instant maintenant,
                         const std::function<void(const std::string&)>& demander) {
  std::vector<std::string> dus;
  for (const auto& [id, instant] : en_attente)
    if (std::chrono::duration_cast<std::chrono::seconds>(maintenant - instant) >= CALME_AVANT_PASSAGE)
      dus.push_back(id);
  for (const auto& id : dus) {
    en_attente.erase(id);
    if (demander) demander(id);
    else demander_passage(id);
  }
}

}  // namespace

// With "/a/Docs" as the folder, "/a/Docs/b/c" gives "b" and "c", while "/a/Docs2/b" gives nothing
// because whole names are compared, not characters.
std::optional<std::vector<std::string>> noms_sous_dossier(std::string_view dossier, std::string_view chemin) {
  const auto d = noms_du_chemin(dossier);
  const auto c = noms_du_chemin(chemin);
  if (c.size() < d.size() || !std::equal(d.begin(), d.end(), c.begin())) return std::nullopt;
  return std::vector<std::string>(c.begin() + std::ptrdiff_t(d.size()), c.end());
}

void surveiller_hors_connexion(const ReglagesSurveillance& r) {
  auto veille = VeilleInotify::creer();
  if (!veille) return;
  Horloge& horloge = *r.horloge;
  auto arrete = [&] { return r.arret != nullptr && r.arret->load(); };
  std::vector<PaireSurveillee> paires;
  std::map<std::string, Instant> en_attente;
  std::optional<Instant> dernier_rafraichissement;
  while (!arrete()) {
    if (!dernier_rafraichissement ||
        std::chrono::duration_cast<std::chrono::seconds>(horloge.monotone() - *dernier_rafraichissement) >=
            RAFRAICHISSEMENT_SURVEILLANCE) {
      paires = lire_paires();
      rafraichir(*veille, paires);
      dernier_rafraichissement = horloge.monotone();
    }
    // The deadline follows the given clock, whereas each attendre is a real wait of at most
    // `tranche`. An empty result loops until the deadline; a change leaves at once, and both ways
    // lead to demander_les_calmes, so quiet pairs are found even when nothing more happens.
    const Instant echeance = horloge.monotone() + ATTENTE_NOTIFICATION;
    for (;;) {
      const auto reste = std::chrono::duration_cast<std::chrono::milliseconds>(echeance - horloge.monotone());
      if (reste.count() <= 0 || arrete()) break;
      auto lus = veille->attendre(std::min(reste, r.tranche));
      if (!lus) return;  // the channel closed
      noter_changements(*lus, paires, en_attente, horloge.monotone());
      if (r.attentes_finies != nullptr) ++*r.attentes_finies;
      if (!lus->empty()) break;
    }
    demander_les_calmes(en_attente, horloge.monotone(), r.demander);
  }
}

void surveiller_hors_connexion() { surveiller_hors_connexion(ReglagesSurveillance{}); }

}  // namespace velto::hors_connexion
