// The offline loop on the in-memory cloud with a manual clock and an event
// recorder: cycles, requests, events, the journal update, the second run, the
// stop during a pass, the loop's timing; and the command that asks for a pass.
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

#include "aide/aide_repartiteur.hpp"
#include "aide/bus_essai.hpp"
#include "aide/hors_connexion/aide_hors_connexion.hpp"
#include "aide/hors_connexion/aide_local.hpp"
#include "aide/hors_connexion/faux_cloud.hpp"
#include "hors_connexion/boucle.hpp"
#include "hors_connexion/commandes_hors_connexion.hpp"
#include "hors_connexion/etat.hpp"
#include "socle/commandes.hpp"
#include "socle/crochets_sortie.hpp"
#include "socle/preparation.hpp"

namespace velto::hors_connexion::essais {
namespace {

using namespace std::chrono_literals;

// The request waiting for the loop, or nothing when none was made: a waiting
// request ends the wait at once; otherwise the manual clock is moved past the
// wait once the wait has begun.
std::optional<Demande> demande_prise(HorlogeManuelle& h) {
  // Taken before the wait starts, so a higher count later means that the new wait has reached the
  // clock.
  const int avant = h.en_attente();
  auto f = std::async(std::launch::async, [&h] { return attendre_demande(ATTENTE_ENTRE_CYCLES, h); });
  auto finie = [&] { return f.wait_for(0s) == std::future_status::ready; };
  // Advancing the clock before the wait has registered would be lost: the wait would count from
  // the later time and the get() below would block. Hence the pause until it has either finished
  // or begun waiting.
  EXPECT_TRUE(velto::essais::attendre([&] { return finie() || h.en_attente() > avant; }));
  if (finie()) return f.get();
  h.avancer(ATTENTE_ENTRE_CYCLES);
  (void)f.get();
  return std::nullopt;
}

struct Recu {
  Json charge;
  std::optional<std::string> en_cours;  // PASSAGE_EN_COURS when it was sent
};

// Requests and the event emitter outlive a case, so both are reset on entry and again on exit.
// verrou guards recus because events can come from another thread, as when the loop runs in its
// own.
class Boucle : public AvecDonnees {
 protected:
  void SetUp() override {
    AvecDonnees::SetUp();
    oublier_demandes();
    // The factory holds its own shared pointer, so the cloud double stays alive as long as the
    // factory does, even past the fixture.
    remplacer_fabrique_echangeur([c = cloud]() -> Resultat<std::shared_ptr<const Echangeur>> { return c; });
    socle::installer_emettre_evenement([this](std::string_view nom, const Json& charge) {
      EXPECT_EQ(nom, "hors-connexion");
      std::optional<std::string> en_cours;
      {
        std::lock_guard v(PASSAGE_EN_COURS().verrou);
        en_cours = PASSAGE_EN_COURS().valeur;
      }
      std::lock_guard v(verrou);
      recus.push_back({charge, en_cours});
    });
    connecter(ALICE, "secret");
  }
  void TearDown() override {
    // The installed emitter captures this, so it is replaced before the fixture goes away; a later
    // event would otherwise use a destroyed object.
    socle::installer_emettre_evenement({});
    oublier_demandes();
    AvecDonnees::TearDown();
  }

  // A pair of a new id (pass counts live as long as the process) on the
  // cloud folder `distant`, its local folder under the case's folder.
  Paire ajouter(const std::string& distant) {
    static std::atomic<int> n{0};
    Paire p;
    p.id = "paire-" + std::to_string(++n);
    p.distant = distant;
    p.local = (racine / "pc" / p.id).string();
    cloud->dossier(distant);
    EXPECT_TRUE(enregistrer_paire(donnees, CLE_ALICE, p));
    return p;
  }
  std::vector<Recu> pris() {
    // Hands over the events and empties the list in one step, so each call sees just what came
    // since the previous one.
    std::lock_guard v(verrou);
    return std::exchange(recus, {});
  }
  // The pair as the journal file holds it.
  Paire sur_disque(const std::string& id) const {
    for (const auto& p : lire_journal(donnees, CLE_ALICE).paires)
      if (p.id == id) return p;
    ADD_FAILURE() << id << " absent";
    return {};
  }
  void cycle(const std::string& id) { executer_cycle(Demande{{id}, false}, horloge); }
  // The fin event of the only pass of the last cycle.
  Json fin() {
    auto r = pris();
    EXPECT_EQ(r.size(), 2u);
    return r.empty() ? Json() : r.back().charge;
  }

  std::shared_ptr<FauxCloud> cloud = std::make_shared<FauxCloud>();
  // Time moves when a case advances it, not by itself, so the times written to the journal can be
  // compared for equality.
  HorlogeManuelle horloge{INSTANT_SCAN + 3'600'000};
  std::mutex verrou;
  std::vector<Recu> recus;
};

TEST_F(Boucle, UnPassageAnnonceEtNote) {
  const Paire p = ajouter("/Documents/Projets");
  cloud->ecrire("/Documents/Projets/a.txt", "du cloud");
  cycle(p.id);
  auto r = pris();
  ASSERT_EQ(r.size(), 2u);
  // The events are compared as text, so key order counts too. At the start gestes is 0 and
  // premiere false even on a first pass; the fin event counts the one download as 1 and reports
  // the first success.
  EXPECT_EQ(ecrire_json(r[0].charge), "{\"phase\":\"debut\",\"id\":\"" + p.id +
                                          "\",\"nom\":\"Projets\",\"conflits\":[],\"erreur\":null,"
                                          "\"horsLigne\":false,\"gestes\":0,\"premiere\":false}");
  EXPECT_EQ(r[0].en_cours, p.id);
  EXPECT_EQ(ecrire_json(r[1].charge), "{\"phase\":\"fin\",\"id\":\"" + p.id +
                                          "\",\"nom\":\"Projets\",\"conflits\":[],\"erreur\":null,"
                                          "\"horsLigne\":false,\"gestes\":1,\"premiere\":true}");
  // The pass is no longer marked as running when fin is sent, so a listener reacting to fin
  // already sees it over.
  EXPECT_EQ(r[1].en_cours, std::nullopt);
  EXPECT_EQ(arbre(p.local)["a.txt"], "du cloud");
  const Paire d = sur_disque(p.id);
  EXPECT_EQ(d.dernier_passage, std::uint64_t(horloge.maintenant_ms()));
  EXPECT_EQ(d.derniere_reussite, std::uint64_t(horloge.maintenant_ms()));
  EXPECT_EQ(d.fichiers.count("a.txt"), 1u);
  EXPECT_FALSE(d.etag_racine.empty());
  {
    std::lock_guard v(ARRETS_DE_PASSAGE().verrou);
    EXPECT_EQ(ARRETS_DE_PASSAGE().valeur.count(p.id), 0u);
  }

  horloge.avancer(60s);
  cycle(p.id);
  EXPECT_EQ(fin()["premiere"], false) << "only the first success";
  EXPECT_EQ(sur_disque(p.id).dernier_passage, std::uint64_t(horloge.maintenant_ms()));
}

TEST_F(Boucle, LesPairesQueLaDemandeNomme) {
  const Paire a = ajouter("/A"), b = ajouter("/B");
  auto ids = [&](const Demande& d) {
    executer_cycle(d, horloge);
    std::vector<std::string> r;
    for (const auto& e : pris()) r.push_back(e.charge["phase"].get<std::string>() + " " + e.charge["id"].get<std::string>());
    return r;
  };
  EXPECT_EQ(ids(Demande{{b.id}, false}), (std::vector<std::string>{"debut " + b.id, "fin " + b.id}));
  // With toutes set, no ids are needed: the pairs run in the order they were added, each one
  // ending before the next starts.
  EXPECT_EQ(ids(Demande{{}, true}),
            (std::vector<std::string>{"debut " + a.id, "fin " + a.id, "debut " + b.id, "fin " + b.id}));
  EXPECT_TRUE(ids(Demande{{"inconnue"}, false}).empty());
}

TEST_F(Boucle, SansCompteNiPaireRien) {
  (void)magasin->effacer("account");
  (void)ajouter("/Docs");
  executer_cycle(Demande{{}, true}, horloge);
  EXPECT_TRUE(pris().empty());
  EXPECT_TRUE(cloud->journal().empty());
  connecter(ALICE, "secret");
  // The cached journal and the files both have to go, otherwise the pair added above could still
  // be found and this half would not test an account without pairs.
  vider_cache();
  std::error_code e;
  fs::remove_all(donnees / DOSSIER_JOURNAUX, e);
  executer_cycle(Demande{{}, true}, horloge);
  EXPECT_TRUE(pris().empty());
  EXPECT_TRUE(cloud->journal().empty());
}

TEST_F(Boucle, AccesAuCloudImpossibleNoteSansEvenement) {
  const Paire p = ajouter("/Docs");
  remplacer_fabrique_echangeur([]() -> Resultat<std::shared_ptr<const Echangeur>> { return std::unexpected("pas de client"); });
  executer_cycle(Demande{{}, true}, horloge);
  EXPECT_TRUE(pris().empty());
  // The failure to get a client is recorded in the cached journal alone; the file read back just
  // below still has no error.
  std::lock_guard v(JOURNAL_EN_CACHE().verrou);
  EXPECT_EQ(JOURNAL_EN_CACHE().journal->paires.at(0).erreur, "pas de client");
  EXPECT_EQ(sur_disque(p.id).erreur, std::nullopt) << "not written here";
}

TEST_F(Boucle, ListeCompleteAuxPassages1_31_61) {
  const Paire p = ajouter("/Docs");
  cloud->ecrire("/Docs/s/a.txt", "a");
  // A complete listing comes every 30 passes, counted from the first: 1, 31, 61. The neighbours 2,
  // 30 and 32 pin the boundary.
  const std::map<int, bool> complete{{1, true}, {2, false}, {30, false}, {31, true}, {32, false}, {61, true}};
  for (int n = 1; n <= 61; ++n) {
    cloud->effacer_journal();
    cycle(p.id);
    (void)pris();
    // Skipped after the cycle, not before it, because every pass has to run for the count to
    // advance.
    if (!complete.count(n)) continue;
    // An unchanged subfolder is listed again only by a complete listing.
    std::size_t sous = 0;
    for (const auto& rq : cloud->journal())
      if (rq.methode == "PROPFIND" && rq.chemin == "/Docs/s") ++sous;
    EXPECT_EQ(sous, complete.at(n) ? 1u : 0u) << "pass " << n;
  }
}

TEST_F(Boucle, EchecsHorsLigneEtReussite) {
  const Paire p = ajouter("/Docs");
  // The steps build on each other in one journal. The first 403 is announced; the second keeps the
  // sentence in the journal but announces null; the cut connection and the 500 count as offline
  // and leave the sentence in place; success clears it.
  struct Etape {
    std::optional<FauxCloud::Panne> panne;
    Json erreur_annoncee;
    bool hors_ligne;
    bool erreur_notee;  // the journal holds the failure's sentence
    bool reussite;
  } etapes[] = {
      {FauxCloud::Panne{.statut = 403}, nullptr, false, true, false},  // announced: see below
      {FauxCloud::Panne{.statut = 403}, nullptr, false, true, false},
      {FauxCloud::Panne{.coupure = true}, nullptr, true, true, false},
      {FauxCloud::Panne{.statut = 500}, nullptr, true, true, false},
      {std::nullopt, nullptr, false, false, true},
  };
  std::optional<std::string> phrase;
  for (std::size_t i = 0; i < std::size(etapes); ++i) {
    const auto& e = etapes[i];
    for (const char* racine : {"/Docs", "/Docs/"})
      if (e.panne) cloud->panne(racine, *e.panne);
      else cloud->sans_panne(racine);
    horloge.avancer(60s);
    cycle(p.id);
    const Json f = fin();
    const Paire d = sur_disque(p.id);
    if (i == 0) {
      phrase = "Le Cloud refuse ce geste ici (dossier partagé en lecture seule ?).";
      EXPECT_EQ(f["erreur"], *phrase);
      EXPECT_EQ(d.erreur, phrase);
    } else {
      EXPECT_EQ(f["erreur"], e.erreur_annoncee) << "step " << i << ": a repeated sentence is not announced again";
      EXPECT_EQ(d.erreur, e.erreur_notee ? phrase : std::nullopt) << "step " << i;
    }
    EXPECT_EQ(f["horsLigne"], e.hors_ligne) << "step " << i;
    EXPECT_EQ(d.hors_ligne, e.hors_ligne) << "step " << i;
    // A failed pass still moves dernier_passage, while derniere_reussite stays 0 until step 4.
    // premiere likewise marks the first success, not the first pass.
    EXPECT_EQ(d.dernier_passage, std::uint64_t(horloge.maintenant_ms())) << "step " << i;
    EXPECT_EQ(d.derniere_reussite, e.reussite ? std::uint64_t(horloge.maintenant_ms()) : 0u) << "step " << i;
    EXPECT_EQ(f["premiere"], e.reussite) << "step " << i;
  }
}

TEST_F(Boucle, CopieDeConflitEnvoyeeParLaSecondeExecution) {
  const Paire p = ajouter("/Docs");
  cloud->ecrire("/Docs/a.txt", "avant");
  cycle(p.id);
  ASSERT_EQ(fin()["premiere"], true);
  ecrire(fs::path(p.local) / "a.txt", "du pc", AVANT_SCAN + 5000);
  // a.txt has now changed on both sides since the pass that recorded it. The cloud's version takes
  // the name, and the PC's version moves to a conflict copy, which the second run uploads.
  cloud->ecrire("/Docs/a.txt", "du cloud");
  horloge.avancer(60s);
  cycle(p.id);
  const Json f = fin();
  ASSERT_EQ(f["conflits"].size(), 1u) << ecrire_json(f);
  const std::string copie = f["conflits"][0];
  EXPECT_TRUE(copie.starts_with("a (conflit PC ")) << copie;
  EXPECT_EQ(f["gestes"], 2) << "the download in the first run, the copy's upload in the second";
  ASSERT_TRUE(cloud->lire("/Docs/" + copie)) << "uploaded in the same cycle";
  EXPECT_EQ(cloud->lire("/Docs/" + copie)->contenu, "du pc");
  EXPECT_EQ(sur_disque(p.id).fichiers.count(copie), 1u);
}

TEST_F(Boucle, ArretPendantLePassage) {
  const Paire p = ajouter("/Docs");
  cloud->ecrire("/Docs/a.txt", "a");
  cloud->ecrire("/Docs/b.txt", "b");
  // The hook runs in the middle of the pass, during the download. at() throws if the pair has no
  // flag, so the pass has to register it before it fetches this file.
  cloud->au_moment("GET", "/Docs/a.txt", [&](FauxCloud&) {
    std::lock_guard v(ARRETS_DE_PASSAGE().verrou);
    ARRETS_DE_PASSAGE().valeur.at(p.id)->store(true);
  });
  cycle(p.id);
  const Json f = fin();
  EXPECT_EQ(f["phase"], "fin");
  // A stopped pass still sends its fin event, so listeners are not left waiting, but it does not
  // count as a success.
  EXPECT_EQ(f["premiere"], false);
  const Paire d = sur_disque(p.id);
  EXPECT_EQ(d.dernier_passage, 0u) << "the journal is left to the stop";
  EXPECT_EQ(d.derniere_reussite, 0u);
  std::lock_guard v(PASSAGE_EN_COURS().verrou);
  EXPECT_EQ(PASSAGE_EN_COURS().valeur, std::nullopt);
}

TEST_F(Boucle, PaireRetireeAvantSonTourSautee) {
  const Paire a = ajouter("/A"), b = ajouter("/B");
  // While a's pass runs, b is stopped and leaves the journal.
  cloud->ecrire("/A/x.txt", "x");
  // b leaves the cached journal after the cycle has begun, so the cycle must look a pair up again
  // when its turn comes instead of relying on a list made at the start.
  cloud->au_moment("GET", "/A/x.txt", [&](FauxCloud&) {
    std::lock_guard v(JOURNAL_EN_CACHE().verrou);
    std::erase_if(JOURNAL_EN_CACHE().journal->paires, [&](const Paire& q) { return q.id == b.id; });
  });
  executer_cycle(Demande{{}, true}, horloge);
  auto r = pris();
  ASSERT_EQ(r.size(), 2u);
  EXPECT_EQ(r[1].charge["id"], a.id);
}

TEST_F(Boucle, TroisDemandesPendantUnPassageUnSeulPassageEnsuite) {
  const Paire p = ajouter("/Docs");
  cloud->ecrire("/Docs/a.txt", "a");
  // Requests made while a pass runs must be kept for afterwards; the three name the same pair and
  // merge into one set with one id.
  cloud->au_moment("GET", "/Docs/a.txt", [&](FauxCloud&) {
    for (int i = 0; i < 3; ++i) demander_passage(p.id);
  });
  cycle(p.id);
  (void)pris();
  const auto d = demande_prise(horloge);
  ASSERT_TRUE(d);
  EXPECT_FALSE(d->toutes);
  EXPECT_EQ(d->ids, std::set<std::string>{p.id});
  executer_cycle(*d, horloge);
  EXPECT_EQ(pris().size(), 2u);
  EXPECT_EQ(demande_prise(horloge), std::nullopt) << "the three requests were one";
}

TEST_F(Boucle, PremierCycleA5SecondesPuis60ApresChaqueCycle) {
  const Paire p = ajouter("/Docs");
  std::atomic<bool> encore{true};
  std::thread fil([&] { boucle_hors_connexion(horloge, [&] { return encore.load(); }); });
  // Waiting for the event count is not enough: the loop must also be back in its wait on the
  // clock, or the next advance would fall before the wait begins and shift its deadline.
  auto attendre_evenements = [&](std::size_t n) {
    return velto::essais::attendre([&] {
      std::lock_guard v(verrou);
      return recus.size() == n && horloge.en_attente() == 1;
    });
  };
  auto rien_de_plus = [&](std::size_t n) {
    std::this_thread::sleep_for(50ms);
    std::lock_guard v(verrou);
    return recus.size() == n;
  };
  ASSERT_TRUE(attendre_evenements(0));
  // 4999 ms and then 1 ms bring the clock to exactly 5000; the same split, 59,999 + 1, checks the
  // 60 s after the first cycle.
  horloge.avancer(4999ms);
  EXPECT_TRUE(rien_de_plus(0));
  horloge.avancer(1ms);
  EXPECT_TRUE(attendre_evenements(2)) << "first cycle at 5 s";
  horloge.avancer(59'999ms);
  EXPECT_TRUE(rien_de_plus(2));
  horloge.avancer(1ms);
  EXPECT_TRUE(attendre_evenements(4)) << "next cycle 60 s after the end of the last";
  demander_passage(p.id);
  EXPECT_TRUE(attendre_evenements(6)) << "a request does not wait for the timer";
  // The flag alone would not end the thread, which is waiting on a clock that is no longer
  // advanced. The request wakes it so that it reads the flag, and join() can return.
  encore = false;
  demander_passage();
  fil.join();
}

TEST(Horodatage, JourMoisHeureMinuteDecales) {
  struct Cas {
    std::int64_t ms;
    // Minutes added to UTC: 22:13 with -840, that is minus 14 hours, gives 08:13. Seconds are cut
    // off, not rounded, so the last millisecond of the year still reads 23h59, and one more minute
    // gives 01-01 00h00.
    std::int32_t decalage;
    std::string texte;
  } cas[] = {
      {1'700'000'000'000, 0, "14-11 22h13"},     // Tue, 14 Nov 2023 22:13:20 UTC
      {1'700'000'000'000, 60, "14-11 23h13"},
      {1'700'000'000'000, 120, "15-11 00h13"},   // the next day
      {1'700'000'000'000, -840, "14-11 08h13"},
      {1'704'067'199'999, 0, "31-12 23h59"},     // the last millisecond of 2023
      {1'704'067'199'999, 1, "01-01 00h00"},
  };
  for (const auto& c : cas) EXPECT_EQ(horodatage_passage(c.ms, c.decalage), c.texte) << c.ms << " " << c.decalage;
}

class Synchroniser : public ::testing::Test {
 protected:
  void SetUp() override {
    oublier_demandes();
    socle::oublier_commandes_pour_essais();
    enregistrer_commandes_hors_connexion();
  }
  void TearDown() override {
    socle::oublier_commandes_pour_essais();
    socle::oublier_preparation_pour_essais();
    oublier_demandes();
  }
};

TEST_F(Synchroniser, DemandeEtRepondNull) {
  struct Cas {
    Json charge;
    std::set<std::string> ids;
    bool toutes;
  } cas[] = {
      {Json{{"id", "p1"}}, {"p1"}, false},
      {Json::object(), {}, true},
      {Json{{"id", nullptr}}, {}, true},
  };
  HorlogeManuelle h;
  for (const auto& c : cas) {
    auto r = velto::essais::appeler("hors_connexion_synchroniser", c.charge);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(std::get<Json>(*r), nullptr);
    const auto d = demande_prise(h);
    ASSERT_TRUE(d) << ecrire_json(c.charge);
    EXPECT_EQ(d->ids, c.ids) << ecrire_json(c.charge);
    EXPECT_EQ(d->toutes, c.toutes) << ecrire_json(c.charge);
  }
  // An id of the wrong type is refused before any request is recorded.
  auto r = velto::essais::appeler("hors_connexion_synchroniser", Json{{"id", 5}});
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().starts_with("invalid args `id` for command `hors_connexion_synchroniser`")) << r.error();
  EXPECT_EQ(demande_prise(h), std::nullopt) << "nothing asked";
}

}  // namespace
}  // namespace velto::hors_connexion::essais
