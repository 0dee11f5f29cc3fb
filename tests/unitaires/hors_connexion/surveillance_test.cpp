// The offline folders' watcher on real inotify in temporary folders: what is
// watched, what counts as a change, and when a pass is asked for.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "aide/hors_connexion/aide_hors_connexion.hpp"
#include "aide/hors_connexion/aide_local.hpp"
#include "hors_connexion/demandes.hpp"
#include "hors_connexion/inotify.hpp"
#include "hors_connexion/surveillance.hpp"

namespace velto::hors_connexion::essais {
namespace {

using namespace std::chrono_literals;
using velto::essais::DossierTemporaire;

void ecrire_vite(const fs::path& p, std::string_view contenu = "x") { velto::essais::ecrire(p, contenu); }

// The watcher's thread on a clock driven by hand, over pairs of alice's journal.
class Surveillance : public AvecDonnees {
 protected:
  struct Demande {
    std::string id;
    std::int64_t ms;  // since the start, on the clock
  };

  void SetUp() override {
    AvecDonnees::SetUp();
    connecter(ALICE, "secret");
  }
  void TearDown() override {
    // The thread uses the fixture's clock, flags and list through pointers, so it has to be joined
    // before the base class tears its data down.
    arreter();
    AvecDonnees::TearDown();
  }

  // A pair of alice with its folder under the case's own folder.
  fs::path paire(const std::string& id, const std::string& nom, bool creer = true) {
    const fs::path local = racine / "VeltoSuite" / nom;
    // With creer false the pair is in the journal while its folder does not exist, the state a
    // refresh has to recover from later.
    if (creer) fs::create_directories(local);
    Paire p;
    p.id = id;
    p.distant = "/Documents/" + nom;
    p.local = local.string();
    EXPECT_TRUE(enregistrer_paire(donnees, CLE_ALICE, std::move(p)));
    return local;
  }
  void oublier_paire(const std::string& id) {
    // The cached journal is edited in place under the cache's own lock, because the watcher's
    // thread is already running when a test calls this.
    auto& c = JOURNAL_EN_CACHE();
    std::lock_guard v(c.verrou);
    std::erase_if(journal_du_compte(c, donnees, CLE_ALICE).paires, [&](const Paire& p) { return p.id == id; });
  }

  void demarrer() {
    ReglagesSurveillance r;
    r.horloge = &horloge;
    r.arret = &arret;
    r.tranche = 2ms;
    r.attentes_finies = &attentes;
    // This runs on the watcher's thread while the tests read the list from their own, hence the
    // lock here and in faites and vider.
    r.demander = [this](const std::string& id) {
      std::lock_guard v(verrou);
      demandes.push_back({id, horloge.maintenant_ms() - depart});
    };
    // The settings are copied into the thread, but the pointers inside still aim at this fixture.
    fil = std::thread([r] { surveiller_hors_connexion(r); });
    // Waiting here lets the watcher set up its first watches, so a change made right after
    // demarrer is not missed.
    patienter();
  }
  void arreter() {
    arret = true;
    // The joinable check lets a test call arreter itself and TearDown call it again.
    if (fil.joinable()) fil.join();
  }
  // Until two waits ended: what was done before has been seen.
  void patienter() {
    // One ended wait is not enough: it may have begun before the change was made. The second began
    // after the first ended, so with the counter at 7 the target is 9.
    const auto cible = attentes.load() + 2;
    // The limit is on the real clock, since the manual one stands still during this loop. The
    // fatal assertion leaves only this function, and the calling test goes on.
    const auto limite = std::chrono::steady_clock::now() + 60s;
    while (attentes.load() < cible) {
      ASSERT_LT(std::chrono::steady_clock::now(), limite) << "le veilleur ne tourne plus";
      std::this_thread::sleep_for(1ms);
    }
  }
  // Moving the clock wakes nobody by itself; the two waits that follow give the watcher time to
  // act on the new hour.
  void avancer(std::chrono::milliseconds d) {
    horloge.avancer(d);
    patienter();
  }
  // In steps a tenth of the wait's length.
  void avancer_par_pas(std::chrono::milliseconds total) {
    // Small steps let a request be dated to about 100 ms. A single jump of 30 s would stamp it
    // with the hour of arrival, 30 000 ms.
    for (auto fait = 0ms; fait < total; fait += 100ms) avancer(100ms);
  }
  std::vector<Demande> faites() {
    std::lock_guard v(verrou);
    return demandes;
  }
  void vider() {
    std::lock_guard v(verrou);
    demandes.clear();
  }
  std::vector<std::string> ids() {
    std::vector<std::string> r;
    for (const auto& d : faites()) r.push_back(d.id);
    return r;
  }

  HorlogeManuelle horloge;
  // Read from horloge when the fixture is built, so it must stay declared after it.
  const std::int64_t depart = horloge.maintenant_ms();
  std::atomic<bool> arret{false};
  std::atomic<std::uint64_t> attentes{0};
  std::thread fil;
  std::mutex verrou;
  std::vector<Demande> demandes;
};

TEST_F(Surveillance, UnChangementDemandeUnPassageQuatreSecondesPleinesPlusTardUneFois) {
  const fs::path p = paire("p", "Projets");
  demarrer();
  ecrire_vite(p / "a.txt");
  patienter();
  avancer_par_pas(30s);
  const auto d = faites();
  // The clock runs on to 30 s, so a second request for the same change would be counted here.
  ASSERT_EQ(d.size(), 1u);
  EXPECT_EQ(d[0].id, "p");
  // The lower bound is strict about the 4 s of quiet; the upper one leaves five steps of 100 ms
  // for the watcher to notice.
  EXPECT_GE(d[0].ms, 4000);
  EXPECT_LE(d[0].ms, 4500);
}

TEST_F(Surveillance, SeulsLesChangementsDeNomsSynchronisesComptent) {
  struct Cas {
    // Each row acts on a pair of its own, starting with a.txt and sous/c.txt. Closing a file
    // opened for writing raises an inotify event even when nothing was written, so that row needs
    // more than the event's kind to be told from a real write.
    std::string nom;
    std::function<void(const fs::path&)> geste;
    bool demande;
  } cas[] = {
      {"lecture", [](const fs::path& d) { (void)lire_fichier(d / "a.txt"); }, false},
      {"ouverture en écriture sans écrire", [](const fs::path& d) { ::close(::open((d / "a.txt").c_str(), O_WRONLY)); },
       false},
      {"verrou de bureautique", [](const fs::path& d) { ecrire_vite(d / "~$a.docx"); }, false},
      {"décoration", [](const fs::path& d) { ecrire_vite(d / ".directory"); }, false},
      {"vignettes", [](const fs::path& d) { ecrire_vite(d / "sous" / "Thumbs.db"); }, false},
      {"téléchargement en cours", [](const fs::path& d) { ecrire_vite(d / ".b.txt.veltosuite-telechargement"); },
       false},
      {"corbeille locale",
       [](const fs::path& d) { ecrire_vite(d / ".veltosuite-corbeille" / "14-12 09h05" / "a.txt"); }, false},
      {"écriture", [](const fs::path& d) { ecrire_vite(d / "a.txt", "y"); }, true},
      {"droits", [](const fs::path& d) { fs::permissions(d / "a.txt", fs::perms::owner_read); }, true},
      {"téléchargement mis en place",
       [](const fs::path& d) {
         // Writing under the temporary name asks for nothing, as an earlier row shows; it is the
         // rename to a synchronised name that counts.
         ecrire_vite(d / ".b.txt.veltosuite-telechargement");
         fs::rename(d / ".b.txt.veltosuite-telechargement", d / "b.txt");
       },
       true},
      {"suppression", [](const fs::path& d) { fs::remove(d / "a.txt"); }, true},
      {"dans un sous-dossier", [](const fs::path& d) { fs::remove(d / "sous" / "c.txt"); }, true},
  };
  std::vector<std::string> attendus;
  std::vector<fs::path> dossiers;
  // The files are written before the watcher starts, so their creation cannot be taken for the
  // row's gesture.
  for (std::size_t i = 0; i < std::size(cas); ++i) {
    const std::string id = "p" + std::to_string(i);
    dossiers.push_back(paire(id, "Paire " + std::to_string(i)));
    ecrire_vite(dossiers.back() / "a.txt");
    ecrire_vite(dossiers.back() / "sous" / "c.txt");
    if (cas[i].demande) attendus.push_back(id);
  }
  demarrer();
  // All the gestures settle together in one advance, and the pair's id tells which row each
  // request came from.
  for (std::size_t i = 0; i < std::size(cas); ++i) cas[i].geste(dossiers[i]);
  patienter();
  avancer(5s);
  auto vus = ids();
  // Both lists are sorted as text, where "p10" comes before "p7"; the order of the requests is not
  // tested.
  std::sort(vus.begin(), vus.end());
  std::sort(attendus.begin(), attendus.end());
  EXPECT_EQ(vus, attendus);
}

TEST_F(Surveillance, DesChangementsChaqueSecondePendantUneMinuteDonnentUneDemandeApres) {
  const fs::path p = paire("p", "Projets");
  demarrer();
  // Each write comes 1 s after the one before, short of the 4 s of quiet, and so pushes the
  // request back. The last is made at 59 s and the loop ends at 60 s, which is why nothing has
  // been asked yet.
  for (int i = 0; i < 60; ++i) {
    ecrire_vite(p / "a.txt", std::to_string(i));
    patienter();
    avancer(1s);
  }
  EXPECT_TRUE(faites().empty());
  avancer_par_pas(10s);
  const auto d = faites();
  ASSERT_EQ(d.size(), 1u);
  EXPECT_GE(d[0].ms, 59'000 + 4000);  // the last change came at 59 s
  EXPECT_LE(d[0].ms, 59'000 + 4500);
}

TEST_F(Surveillance, LesDossiersVenusApresSontVeillesEtCeuxPartisNeLeSontPlus) {
  const fs::path p = paire("p", "Projets");
  DossierTemporaire dehors;
  // The folder already has a subfolder when it is moved in, so watching only its top would miss
  // the later write to sous/g.txt.
  ecrire_vite(dehors / "arrivee" / "sous" / "f.txt");
  demarrer();
  // Each step, then the settling of its change, then what a change inside it gives.
  struct Etape {
    std::string nom;
    std::function<void()> geste, ensuite;
    // The count is cumulative, as the list is never emptied here. The first three steps add two
    // each, one for the folder and one for the file inside; the last adds only one, because the
    // folder has left the pair.
    std::size_t apres;  // requests once the later change has settled
  } etapes[] = {
      {"dossier créé", [&] { fs::create_directory(p / "nouveau"); }, [&] { ecrire_vite(p / "nouveau" / "x.txt"); }, 2},
      {"dossier amené", [&] { fs::rename(dehors / "arrivee", p / "arrivee"); },
       [&] { ecrire_vite(p / "arrivee" / "sous" / "g.txt"); }, 4},
      {"dossier renommé", [&] { fs::rename(p / "nouveau", p / "renomme"); },
       [&] { ecrire_vite(p / "renomme" / "y.txt"); }, 6},
      {"dossier emporté", [&] { fs::rename(p / "arrivee", dehors / "reparti"); },
       [&] { ecrire_vite(dehors / "reparti" / "sous" / "h.txt"); }, 7},
  };
  for (const auto& e : etapes) {
    e.geste();
    patienter();
    // The gesture has to settle before the next change, or both would merge into one request and
    // the counts would fall short.
    avancer(5s);
    e.ensuite();
    patienter();
    avancer(5s);
    EXPECT_EQ(faites().size(), e.apres) << e.nom;
  }
}

TEST_F(Surveillance, LesPairesSuiventLeCompteEtLeJournalEnQuinzeSecondes) {
  const fs::path a = paire("a", "A");
  const fs::path b = paire("b", "B", false);
  demarrer();
  // This pair joins the journal after the start, and the folder of "b" is made only now: both
  // depend on the next re-read of the journal.
  const fs::path c = paire("c", "C");
  fs::create_directories(b);
  struct Etape {
    std::string nom;
    std::function<void()> avant;  // before the next refresh
    // Sorted, since the ids received are sorted before the comparison.
    std::vector<std::string> demandes;  // after a change in every pair's folder
  } etapes[] = {
      {"dossier revenu, paire ajoutée", [] {}, {"a", "b", "c"}},
      {"dossier supprimé puis refait",
       [&] {
         fs::remove_all(a);
         // The removal must be seen before the folder is made again, so that the old watch is gone
         // and only a refresh can find the new folder.
         patienter();
         avancer(5s);
         vider();
         fs::create_directories(a);
       },
       {"a", "b", "c"}},
      {"paire retirée", [&] { oublier_paire("b"); }, {"a", "c"}},
      {"compte déconnecté", [&] { magasin->effacer("account"); }, {}},
  };
  // Before the first refresh sees them, the added pair and the folder that came back are not watched.
  for (const auto& d : {a, b, c}) ecrire_vite(d / "tot.txt");
  patienter();
  // The clock is at 5 s here, enough for the change in "a" to settle and still short of the 15 s
  // refresh.
  avancer(5s);
  EXPECT_EQ(ids(), (std::vector<std::string>{"a"}));
  for (const auto& e : etapes) {
    e.avant();
    avancer(15s);
    // Emptied after the refresh, so that requests caused by the step itself are not mixed with
    // those of the writes below.
    vider();
    for (const auto& d : {a, b, c}) ecrire_vite(d / "f.txt", e.nom);
    patienter();
    avancer(5s);
    auto vus = ids();
    std::sort(vus.begin(), vus.end());
    EXPECT_EQ(vus, e.demandes) << e.nom;
  }
}

TEST_F(Surveillance, SansCompteRienNEstVeilleEtLeTrousseauEstLuToutesLesQuinzeSecondes) {
  // SetUp connected the account, so it is taken away before the watcher starts.
  magasin->effacer("account");
  const fs::path p = paire("p", "Projets");
  // Whatever the set-up read from the store is dropped, leaving only the watcher's reads to be
  // counted.
  magasin->vider_journal();
  demarrer();
  ecrire_vite(p / "a.txt");
  patienter();
  avancer(5s);
  EXPECT_TRUE(faites().empty());
  // With the 5 s already passed the clock ends at 65 s, before the read due at 75 s that would
  // make six.
  for (int i = 0; i < 120; ++i) avancer(500ms);  // one minute
  const auto j = magasin->journal();
  EXPECT_EQ(std::count(j.begin(), j.end(), "lire account"), 5);  // at 0, 15, 30, 45 and 60 s
}

TEST(CheminSousDossier, NomParNom) {
  using Noms = std::optional<std::vector<std::string>>;
  // An empty list means the folder itself, while nullopt means outside it. "/t/Projets 2/a" begins
  // with the folder's text but is not below it, so comparing prefixes alone would be wrong.
  struct Cas {
    std::string dossier, chemin;
    Noms noms;
  } cas[] = {
      {"/t/Projets", "/t/Projets/a/b.txt", Noms{{"a", "b.txt"}}},
      {"/t/Projets/", "/t/Projets/a", Noms{{"a"}}},
      {"/t/Projets", "/t/Projets", Noms{std::vector<std::string>{}}},
      {"/t/Projets", "/t/Projets 2/a", std::nullopt},
      {"/t/Projets", "/t/Proj", std::nullopt},
      {"/t/Projets", "/u/Projets/a", std::nullopt},
  };
  for (const auto& c : cas) EXPECT_EQ(noms_sous_dossier(c.dossier, c.chemin), c.noms) << c.dossier << " " << c.chemin;
}

// The real clock and the real request queue: the settling takes at least 4 s.
class SurveillanceTempsReel : public AvecDonnees {};

TEST_F(SurveillanceTempsReel, EnregistrerUnFichierDemandeUnPassageEntreQuatreEtCinqSecondes) {
  connecter(ALICE, "secret");
  auto ajouter = [&](const std::string& id, const std::string& nom) {
    const fs::path local = racine / "VeltoSuite" / nom;
    fs::create_directories(local);
    Paire p;
    p.id = id;
    p.local = local.string();
    EXPECT_TRUE(enregistrer_paire(donnees, CLE_ALICE, std::move(p)));
    return local;
  };
  const fs::path projets = ajouter("projets", "Projets"), autre = ajouter("autre", "Autre");
  // The request queue belongs to the whole program, so requests left by earlier cases are dropped
  // before the watcher starts.
  oublier_demandes();
  std::atomic<bool> arret{false};
  std::atomic<std::uint64_t> attentes{0};
  // Neither a clock nor a request callback is set, which leaves the defaults under test.
  ReglagesSurveillance r;
  r.arret = &arret;
  r.attentes_finies = &attentes;
  std::thread fil([r] { surveiller_hors_connexion(r); });
  while (attentes.load() == 0) std::this_thread::sleep_for(5ms);

  // Timed from before the change, so that the settling is a floor; its length
  // is judged on a manual clock above, here it comes on its own, well before
  // the 15 s re-read.
  const auto t0 = std::chrono::steady_clock::now();
  // The ignored names go to a pair of their own: if one of them counted, "autre" would appear
  // among the ids.
  for (const char* nom : {"~$a.docx", ".directory", "Thumbs.db"}) ecrire_vite(autre / nom);
  ecrire_vite(projets / "a.txt", "x\n");
  const auto premiere = attendre_demande(30s);
  const auto apres = std::chrono::steady_clock::now() - t0;
  EXPECT_EQ(premiere.ids, (std::set<std::string>{"projets"}));
  EXPECT_FALSE(premiere.toutes);
  EXPECT_GE(apres, 4s);
  EXPECT_LT(apres, 10s);
  const auto ensuite = attendre_demande(2s);  // nothing more: the wait answers every pair
  EXPECT_TRUE(ensuite.ids.empty());

  // The thread holds pointers to these two local variables, so it must end before they do.
  arret = true;
  fil.join();
}

// The watcher itself, read by hand.
class Veille : public ::testing::Test {
 protected:
  void SetUp() override {
    auto v = VeilleInotify::creer();
    ASSERT_TRUE(v);
    veille.emplace(std::move(*v));
  }
  std::vector<std::string> chemins() {
    std::vector<std::string> r;
    // Reading is what makes the watcher take in events and update its watches, so some tests call
    // this only for that effect.
    auto lus = veille->attendre(100ms);
    EXPECT_TRUE(lus);
    // The root's path and the slash after it are cut off: under "/t/r", "/t/r/d/a" becomes "d/a".
    // The min covers the root itself, which gives an empty string instead of an out-of-range
    // substr. Duplicates are kept.
    for (const auto& c : lus.value_or(std::vector<Changement>{}))
      if (c.genre != GenreChangement::Acces)
        for (const auto& p : c.chemins) r.push_back(p.substr(std::min(p.size(), racine.chemin().string().size() + 1)));
    std::sort(r.begin(), r.end());
    return r;
  }
  DossierTemporaire racine, dehors;
  std::optional<VeilleInotify> veille;
};

TEST_F(Veille, UnDossierAmeneEstParcouruEtVeilleEnEntier) {
  ecrire_vite(dehors / "d" / "a.txt");
  ecrire_vite(dehors / "d" / "s" / "b.txt");
  fs::create_directory_symlink(dehors.chemin(), dehors / "d" / "lien");
  ASSERT_TRUE(veille->ajouter(racine.chemin().string()));
  EXPECT_EQ(veille->nombre_de_veilles(), 1u);
  // inotify reports only the arrival of "d"; the paths below it have to come from walking the
  // folder.
  fs::rename(dehors / "d", racine / "d");
  EXPECT_EQ(chemins(), (std::vector<std::string>{"d", "d/a.txt", "d/lien", "d/s", "d/s/b.txt"}));
  // The three are the root, "d" and "d/s".
  EXPECT_EQ(veille->nombre_de_veilles(), 3u);  // the link's target is not watched
  ecrire_vite(racine / "d" / "s" / "c.txt");
  // Creating and writing one file gives two changes for the same path, and they are not merged.
  EXPECT_EQ(chemins(), (std::vector<std::string>{"d/s/c.txt", "d/s/c.txt"}));
  // Leaving the root yields a single path, and the watches of the whole subtree go with it, back
  // to the root's alone.
  fs::rename(racine / "d", dehors / "d");
  EXPECT_EQ(chemins(), (std::vector<std::string>{"d"}));
  EXPECT_EQ(veille->nombre_de_veilles(), 1u);
  veille->retirer(racine.chemin().string());
  EXPECT_EQ(veille->nombre_de_veilles(), 0u);
  EXPECT_TRUE(veille->racines().empty());
}

TEST_F(Veille, UneRacineSupprimeeNEstPlusVeillee) {
  const fs::path r = racine / "paire";
  fs::create_directory(r);
  ASSERT_TRUE(veille->ajouter(r.string()));
  fs::remove(r);
  // The result is not needed: the removal is only noticed once its events are read.
  chemins();
  EXPECT_TRUE(veille->racines().empty());
  EXPECT_EQ(veille->nombre_de_veilles(), 0u);
  // A folder that cannot be watched must not stay behind as a root.
  EXPECT_FALSE(veille->ajouter((racine / "absent").string()));
  EXPECT_TRUE(veille->racines().empty());
}

TEST_F(Veille, UnDebordementDonneUnChangementSansCheminEtRattrapeLesDossiers) {
  ASSERT_TRUE(veille->ajouter(racine.chemin().string()));
  const long max = std::stol(lire_fichier("/proc/sys/fs/inotify/max_queued_events").value_or("16384"));
  // Each new file queues at least one event and nobody reads meanwhile, so one file more than the
  // queue holds is enough to overflow it: 16 385 files for a limit of 16 384.
  for (long i = 0; i <= max; ++i) ::close(::open((racine / ("f" + std::to_string(i))).c_str(), O_CREAT | O_WRONLY, 0600));
  fs::create_directory(racine / "perdu");  // its creation is lost with the overflow
  auto lus = veille->attendre(100ms);
  ASSERT_TRUE(lus);
  // After an overflow nobody can say what changed, so a change with no path stands for anything
  // under the roots.
  EXPECT_TRUE(std::any_of(lus->begin(), lus->end(), [](const Changement& c) { return c.chemins.empty(); }));
  // The root and "perdu", which was found by looking at the folders again since its event was
  // lost.
  EXPECT_EQ(veille->nombre_de_veilles(), 2u);
  ecrire_vite(racine / "perdu" / "x.txt");
  EXPECT_EQ(chemins(), (std::vector<std::string>{"perdu/x.txt", "perdu/x.txt"}));
}

}  // namespace
}  // namespace velto::hors_connexion::essais
