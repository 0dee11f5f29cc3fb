// The offline state for the interface: the pairs, the running pass and its progress.
#include "hors_connexion/etat.hpp"

#include <algorithm>

#include "commun/fichiers.hpp"
#include "comptes/credentials.hpp"

namespace velto::hors_connexion {

Garde<std::optional<std::string>>& PASSAGE_EN_COURS() {
  static Garde<std::optional<std::string>> g;
  return g;
}
Garde<ProgressionPassage>& PROGRESSION_EN_COURS() {
  static Garde<ProgressionPassage> g;
  return g;
}
std::atomic<std::int32_t>& DECALAGE_MINUTES() {
  static std::atomic<std::int32_t> d{0};
  return d;
}
Garde<std::map<std::string, std::shared_ptr<std::atomic<bool>>>>& ARRETS_DE_PASSAGE() {
  static Garde<std::map<std::string, std::shared_ptr<std::atomic<bool>>>> g;
  return g;
}

// Both bounds are accepted. With no value or one out of range, such as 900, the previous offset
// stays.
void noter_decalage(std::optional<std::int32_t> minutes) {
  if (minutes && *minutes >= -DECALAGE_MAX_MINUTES && *minutes <= DECALAGE_MAX_MINUTES) DECALAGE_MINUTES().store(*minutes);
}

namespace {

// Gives JSON null when this pair is not the one in progress. An empty "paire" equals no id, so
// without a running pass each pair gets null.
Json avancement(const std::string& id) {
  auto& g = PROGRESSION_EN_COURS();
  std::lock_guard v(g.verrou);
  if (g.valeur.paire != id) return nullptr;
  const auto& c = *g.valeur.compteurs;
  // Loaded once, so the phase test, the cap and the shown total agree even while the pass raises
  // the counter.
  const std::uint64_t total = c.fichiers_total.load();
  const char* phase = nullptr;
  switch (Phase(c.phase.load())) {
    case Phase::Cloud: phase = "cloud"; break;
    case Phase::Pc: phase = "pc"; break;
    // Transfers with nothing to transfer show no progress at all.
    case Phase::Transferts: phase = total > 0 ? "transferts" : nullptr; break;
    case Phase::Aucune: break;
  }
  if (!phase) return nullptr;
  Json a = Json::object();
  a["phase"] = phase;
  a["dossiersLus"] = c.dossiers_lus.load();
  // The counters are read one after the other while the pass writes them. The cap keeps 11 files
  // done out of 10 from being shown.
  a["fichiersFaits"] = std::min(c.fichiers_faits.load(), total);
  a["fichiersTotal"] = total;
  a["octetsFaits"] = c.octets_faits.load();
  a["octetsTotal"] = c.octets_total.load();
  return a;
}

}  // namespace

Json lister_paires(const Journal* journal) {
  std::optional<std::string> en_cours;
  {
    // Copied out so this lock is released before the loop, where the progress lock is taken for
    // each pair: the two are not held together.
    auto& g = PASSAGE_EN_COURS();
    std::lock_guard v(g.verrou);
    en_cours = g.valeur;
  }
  Json paires = Json::array();
  if (journal)
    for (const auto& p : journal->paires) {
      Json vue = Json::object();
      vue["id"] = p.id;
      vue["distant"] = p.distant;
      vue["nom"] = nom_de_chemin(p.distant);
      vue["local"] = p.local;
      vue["present"] = est_dossier(p.local);
      vue["enCours"] = en_cours == p.id;
      vue["dernierPassage"] = p.dernier_passage;
      vue["derniereReussite"] = p.derniere_reussite;
      vue["erreur"] = p.erreur ? Json(*p.erreur) : Json(nullptr);
      vue["horsLigne"] = p.hors_ligne;
      vue["conflits"] = p.conflits;
      vue["problemes"] = p.problemes;
      vue["fichiers"] = p.fichiers.size();
      vue["avancement"] = avancement(p.id);
      paires.push_back(std::move(vue));
    }
  Json r = Json::object();
  // Tells an account without pairs from no account at all; both give an empty list.
  r["compte"] = journal != nullptr;
  r["paires"] = std::move(paires);
  return r;
}

Resultat<Json> etat_hors_connexion() {
  auto compte = comptes::compte_courant();
  // Being signed out is a normal answer, not an error; a data directory that cannot be had is one.
  if (!compte) return lister_paires(nullptr);
  auto donnees = dossier_donnees_hors_connexion();
  if (!donnees) return std::unexpected(donnees.error());
  auto& cache = JOURNAL_EN_CACHE();
  // Held until the JSON is built, because the journal is read in place in the cache. The
  // running-pass and progress locks are taken under this one, so code holding either of them must
  // not ask for the cache's lock.
  std::lock_guard v(cache.verrou);
  return lister_paires(&journal_du_compte(cache, *donnees, compte->cle));
}

}  // namespace velto::hors_connexion
