// The offline background loop, its cycle, the per-pair steps and events, the
// command that asks for a pass and the start of the two offline threads.
#include "hors_connexion/boucle.hpp"

#include <sys/stat.h>

#include <ctime>
#include <map>
#include <memory>
#include <mutex>
#include <set>

#include <fmt/format.h>

#include "commun/fichiers.hpp"
#include "commun/texte.hpp"
#include "comptes/credentials.hpp"
#include "hors_connexion/decoration.hpp"
#include "hors_connexion/etat.hpp"
#include "hors_connexion/journal.hpp"
#include "hors_connexion/passage.hpp"
#include "hors_connexion/surveillance.hpp"
#include "socle/commandes.hpp"
#include "socle/crochets_sortie.hpp"
#include "socle/preparation.hpp"

namespace velto::hors_connexion {

namespace {

// Passes started per pair since the process began (first runs only).
Garde<std::map<std::string, std::uint32_t>>& NOMBRE_DE_PASSAGES() {
  // The map is never deleted, so a thread still running while the process exits cannot meet a
  // destroyed object.
  static auto* g = new Garde<std::map<std::string, std::uint32_t>>;
  return *g;
}

// The deletion keys each pair's last pass announced.
Garde<std::map<std::string, std::set<std::string>>>& SUPPRESSIONS_ANNONCEES() {
  // Each pass reads its pair's set before it starts and replaces it once it has run; like the
  // counter above, it is lost when the process ends.
  static auto* g = new Garde<std::map<std::string, std::set<std::string>>>;
  return *g;
}


// A direct conversion would turn a negative clock value into a huge unsigned one.
std::uint64_t ms_non_negatif(std::int64_t ms) { return ms < 0 ? 0 : std::uint64_t(ms); }

bool paire_presente(const fs::path& donnees, std::string_view cle, std::string_view id) {
  auto& cache = JOURNAL_EN_CACHE();
  std::lock_guard v(cache.verrou);
  for (const auto& p : journal_du_compte(cache, donnees, cle).paires)
    if (p.id == id) return true;
  return false;
}

// What the passes of one cycle share. The clock is borrowed and must outlive the cycle; the access
// is copied into each pass.
struct Cycle {
  fs::path donnees;
  std::string cle;
  ContexteDav dav;
  Horloge* horloge;
};

// Runs one pair from its "debut" event to its "fin" event. The stop flag, the current pair and the
// progress counters are published before the first event and withdrawn before the last, so code
// reacting to either event finds them in step. Each table is locked only in its own short block,
// and none of these locks is held while the pass runs.
void passer_paire(const Cycle& c, Paire paire) {
  if (est_dossier(paire.local)) poser_icone_dossier(c.donnees, paire.local);
  EvenementHorsConnexion ev{.phase = "debut", .id = paire.id, .nom = nom_de_chemin(paire.distant)};

  // The flag is shared by the table of stops, the pass and its checkpoint callback, so it outlives
  // the table's entry.
  auto arret = std::make_shared<std::atomic<bool>>(false);
  auto compteurs = std::make_shared<CompteursPassage>();
  {
    auto& g = ARRETS_DE_PASSAGE();
    std::lock_guard v(g.verrou);
    g.valeur[paire.id] = arret;
  }
  {
    auto& g = PASSAGE_EN_COURS();
    std::lock_guard v(g.verrou);
    g.valeur = paire.id;
  }
  {
    auto& g = PROGRESSION_EN_COURS();
    std::lock_guard v(g.verrou);
    g.valeur = ProgressionPassage{paire.id, compteurs};
  }
  emettre_evenement_hors_connexion(ev);

  bool liste_complete = false;
  {
    auto& g = NOMBRE_DE_PASSAGES();
    std::lock_guard v(g.verrou);
    // The counter starts at 0 and is raised first: pass 1 gives 1 % 30 = 1 and lists everything,
    // pass 2 gives 2, and pass 31 gives 1 again.
    liste_complete = ++g.valeur[paire.id] % PERIODE_LISTE_COMPLETE == 1;
  }
  const std::uint64_t debut = ms_non_negatif(c.horloge->maintenant_ms());
  // The earlier outcome is read now because paire is moved into the pass's inputs below.
  const std::optional<std::string> erreur_avant = paire.erreur;
  const bool jamais_reussie = paire.derniere_reussite == 0;

  EntreesPassage e;
  e.dav = c.dav;
  e.progression = compteurs;
  e.arret = arret;
  e.liste_complete = liste_complete;
  e.horloge = c.horloge;
  e.point_de_reprise = [donnees = c.donnees, cle = c.cle, id = paire.id, arret](
                           const std::map<std::string, Connu>& fichiers, const std::set<std::string>& dossiers) {
    noter_point_de_reprise(donnees, cle, id, *arret, fichiers, dossiers);
  };
  {
    auto& g = SUPPRESSIONS_ANNONCEES();
    std::lock_guard v(g.verrou);
    if (auto i = g.valeur.find(paire.id); i != g.valeur.end()) e.suppressions_precedentes = i->second;
  }

  ev.phase = "fin";
  const std::string id = paire.id;
  e.paire = std::move(paire);
  // May run twice for one pair. Each run gets a new timestamp, while conflicts and gestures add up
  // in the single "fin" event: 3 gestures, then 1, are announced as 4.
  auto courir = [&] {
    e.horodatage = horodatage_passage(c.horloge->maintenant_ms(), DECALAGE_MINUTES().load());
    BilanPassage b = executer_passage(e);
    ev.conflits.insert(ev.conflits.end(), b.copies_du_passage.begin(), b.copies_du_passage.end());
    ev.gestes += b.gestes;
    return b;
  };
  BilanPassage bilan = courir();
  {
    auto& g = SUPPRESSIONS_ANNONCEES();
    std::lock_guard v(g.verrou);
    g.valeur[id] = bilan.suppressions_annoncees;
  }
  // The conflict copies just made are new local files: they go up at once,
  // from the state the first pass reached.
  if (bilan.issue == 0 && !bilan.copies_du_passage.empty() && !arret->load()) {
    e.paire.fichiers = std::move(bilan.fichiers);
    e.paire.dossiers = std::move(bilan.dossiers);
    e.paire.etag_racine = std::move(bilan.etag_racine);
    e.suppressions_precedentes.clear();
    bilan = courir();
  }

  const bool arretee = arret->load();
  // A stopped pass leaves the journal alone here. noter_bilan empties the state held in bilan but
  // keeps issue and message, which the event still needs.
  if (!arretee) noter_bilan(c.donnees, c.cle, id, bilan, debut, *c.horloge);
  {
    auto& g = ARRETS_DE_PASSAGE();
    std::lock_guard v(g.verrou);
    g.valeur.erase(id);
  }
  {
    auto& g = PASSAGE_EN_COURS();
    std::lock_guard v(g.verrou);
    g.valeur.reset();
  }
  {
    auto& g = PROGRESSION_EN_COURS();
    std::lock_guard v(g.verrou);
    g.valeur = ProgressionPassage{};
  }
  // An error is announced only when it differs from the one the pair already had, so a pair
  // failing the same way at each cycle does not repeat it.
  if (bilan.issue == 2 && bilan.message != erreur_avant) ev.erreur = bilan.message;
  ev.hors_ligne = bilan.issue == 1;
  ev.premiere = jamais_reussie && bilan.issue == 0 && !arretee;
  emettre_evenement_hors_connexion(ev);
}

}  // namespace

void noter_bilan(const fs::path& donnees, std::string_view cle, std::string_view id, BilanPassage& bilan,
                 std::uint64_t debut, const Horloge& horloge) {
  auto& cache = JOURNAL_EN_CACHE();
  // The lock is held until the journal is written, so no other holder of this lock sees a
  // half-updated pair. When the pair is no longer in the journal, nothing is changed or written.
  std::lock_guard v(cache.verrou);
  Journal& j = journal_du_compte(cache, donnees, cle);
  for (auto& p : j.paires) {
    if (p.id != id) continue;
    p.fichiers = std::move(bilan.fichiers);
    p.dossiers = std::move(bilan.dossiers);
    p.etag_racine = std::move(bilan.etag_racine);
    p.conflits = std::move(bilan.conflits);
    p.problemes = std::move(bilan.problemes);
    // This is the start of the pass, whereas derniere_reussite below takes the time at which a
    // success is noted.
    p.dernier_passage = debut;
    if (bilan.issue == 0) {
      p.derniere_reussite = ms_non_negatif(horloge.maintenant_ms());
      p.erreur.reset();
      p.hors_ligne = false;
    } else if (bilan.issue == 1) {
      // Being offline keeps any earlier error text; only a success clears it.
      p.hors_ligne = true;
    } else {
      p.hors_ligne = false;
      p.erreur = bilan.message;
    }
    (void)ecrire_journal(donnees, j);
    return;
  }
}

Json json_evenement(const EvenementHorsConnexion& ev) {
  Json j = Json::object();
  j["phase"] = ev.phase;
  j["id"] = ev.id;
  j["nom"] = ev.nom;
  j["conflits"] = ev.conflits;
  // The key is present even without an error, with null as its value.
  j["erreur"] = ev.erreur ? Json(*ev.erreur) : Json(nullptr);
  j["horsLigne"] = ev.hors_ligne;
  j["gestes"] = ev.gestes;
  j["premiere"] = ev.premiere;
  return j;
}

void emettre_evenement_hors_connexion(const EvenementHorsConnexion& evenement) {
  socle::emettre_evenement("hors-connexion", json_evenement(evenement));
}

std::string horodatage_passage(std::int64_t ms, std::int32_t decalage_minutes) {
  // Division truncates toward zero, so a negative remainder takes one second off to round down.
  // For ms = -1 and no shift, s is -1 and the text is "31-12 23h59"; for ms = 0 and a shift of 60,
  // it is "01-01 01h00".
  const std::int64_t s = ms / 1000 - (ms % 1000 < 0 ? 1 : 0) + std::int64_t(decalage_minutes) * 60;
  const std::time_t t = static_cast<std::time_t>(s);
  std::tm tm{};
  ::gmtime_r(&t, &tm);
  return fmt::format("{:02}-{:02} {:02}h{:02}", tm.tm_mday, tm.tm_mon + 1, tm.tm_hour, tm.tm_min);
}

void executer_cycle(const Demande& demande, Horloge& horloge) {
  auto compte = comptes::compte_courant();
  if (!compte) return;
  auto donnees = dossier_donnees_hors_connexion();
  if (!donnees) return;
  // The cycle works on a copy of the pairs, so the journal's lock is not held during the passes,
  // which can be long.
  std::vector<Paire> paires = copier_paires(*donnees, compte->cle);
  if (paires.empty()) return;
  const std::string id_utilisateur(rogner_ascii(compte->compte.user_id));
  auto dav = client_hors_connexion(compte->compte.server,
                                   id_utilisateur.empty() ? compte->compte.username : id_utilisateur,
                                   compte->autorisation, compte->compte.username);
  if (!dav) {
    auto& cache = JOURNAL_EN_CACHE();
    std::lock_guard v(cache.verrou);
    // Without access to the Cloud no pass can run, so the error goes to each pair of the account,
    // even those the request did not name.
    for (auto& p : journal_du_compte(cache, *donnees, compte->cle).paires) p.erreur = dav.error();
    return;
  }
  const Cycle cycle{*donnees, compte->cle, std::move(*dav), &horloge};
  for (auto& p : paires) {
    if (!demande.toutes && !demande.ids.count(p.id)) continue;
    // A pair stopped since the copy was taken has no pass left to run.
    if (!paire_presente(cycle.donnees, cycle.cle, p.id)) continue;
    passer_paire(cycle, std::move(p));
  }
}

void boucle_hors_connexion(Horloge& horloge, const std::function<bool()>& encore) {
  Demande demande = attendre_demande(PREMIERE_ATTENTE, horloge);
  while (!encore || encore()) {
    executer_cycle(demande, horloge);
    // Asked again after the cycle, so that a loop told to end does not first sit through another
    // wait. An empty encore means the loop never ends.
    if (encore && !encore()) return;
    demande = attendre_demande(ATTENTE_ENTRE_CYCLES, horloge);
  }
}

void enregistrer_boucle_hors_connexion() {
  // The command only files the request and answers null at once; the pass itself runs on the
  // loop's thread, and its progress is told by events.
  socle::enregistrer_commande("hors_connexion_synchroniser", [](const socle::Appel& a) -> socle::ReponseCommande {
    auto id = socle::arg_texte_opt(a, "id");
    if (!id) return std::unexpected(id.error());
    demander_passage(std::move(*id));
    return Json(nullptr);
  });
  // The threads are not started at registration but when the preparation step runs, the watching
  // thread first.
  socle::inscrire_preparation(socle::PlacePreparation::HorsConnexion, []() -> Resultat<void> {
    (void)socle::demarrer_fil("hors-connexion-surveillance", [] { surveiller_hors_connexion(); });
    (void)socle::demarrer_fil("hors-connexion", [] { boucle_hors_connexion(); });
    return {};
  });
}

}  // namespace velto::hors_connexion
