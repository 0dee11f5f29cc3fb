// Whole passes over the in-memory cloud: both ways, the missing root, deletions
// confirmed by a second pass, folder steps, the free-space guard, the end's
// known state; and the size text.
#include <gtest/gtest.h>

#include "aide/hors_connexion/scenario.hpp"

namespace velto::hors_connexion::essais {
namespace {

// Widened to 64 bits before the shift so that products such as 3 * GIO do not overflow a 32-bit
// integer.
constexpr std::uint64_t GIO = std::uint64_t(1) << 30;

// Steps are of 1024, with one decimal and a comma from Ko upwards: 1,572,864 / 1024² = 1,5 Mo. To
// is the last unit, so 2^51 bytes gives 2048,0 To instead of moving to a larger one.
TEST(TailleLisible, UnitesEtVirgule) {
  struct Cas {
    std::uint64_t octets;
    std::string texte;
  } cas[] = {
      {0, "0 octets"},         {1023, "1023 octets"},         {1024, "1,0 Ko"},
      {1'572'864, "1,5 Mo"},   {512 * (1 << 20), "512,0 Mo"}, {3 * GIO + GIO / 2, "3,5 Go"},
      {std::uint64_t(1) << 51, "2048,0 To"},
  };
  for (const auto& c : cas) EXPECT_EQ(taille_lisible(c.octets), c.texte) << c.octets;
}

// Two downloads and one upload make the 3 gestures; folders are not counted among them. The second
// pass starts from the state the first one recorded, so equal sides must cost nothing.
TEST(Passage, PremierPassageDansLesDeuxSensPuisRienAFaire) {
  Scenario s;
  s.ecrire_cloud("cloud.txt", "du cloud");
  s.ecrire_cloud("sous/profond.txt", "profond");
  s.ecrire_local("pc.txt", "du pc");
  fs::create_directories(s.local("vide"));
  auto b = s.passer();
  ASSERT_EQ(b.issue, 0) << b.message.value_or("");
  const std::map<std::string, std::string> fichiers{
      {"cloud.txt", "du cloud"}, {"pc.txt", "du pc"}, {"sous/profond.txt", "profond"}};
  EXPECT_EQ(s.arbre_cloud(), fichiers);
  auto local = s.arbre_local();
  // The local tree lists folders with a final slash. Erasing them checks that each was there and
  // leaves only files to compare with the cloud's.
  EXPECT_EQ(local.erase("sous/"), 1u);
  EXPECT_EQ(local.erase("vide/"), 1u);
  EXPECT_EQ(local, fichiers);
  EXPECT_EQ(b.gestes, 3u);
  EXPECT_EQ(std::set<std::string>({"sous", "vide"}), [&] {
    std::set<std::string> r;
    for (const auto& [d, _] : b.dossiers) r.insert(d);
    return r;
  }());
  EXPECT_FALSE(b.etag_racine.empty());

  // Emptied so that the journal holds only what the second pass does.
  s.cloud->effacer_journal();
  b = s.passer();
  EXPECT_EQ(b.issue, 0);
  EXPECT_EQ(b.gestes, 0u);
  EXPECT_TRUE(s.cloud->gestes().empty()) << "nothing travels";
}

// With nothing known yet, a missing folder is simply created and filled. Once a file is known, the
// same absence could be read as the deletion of everything and carried to the cloud, so the pass
// stops with issue 2 and returns the known files unchanged.
TEST(Passage, RacineLocaleAbsente) {
  struct Cas {
    bool connait;
    int issue;
  } cas[] = {{false, 0}, {true, 2}};
  for (const auto& c : cas) {
    Scenario s;
    s.ecrire_cloud("a.txt", "a");
    if (c.connait) s.paire.fichiers["a.txt"] = Connu{"e", 1, 1, 1};
    const auto avant = s.paire;
    auto b = s.passer();
    EXPECT_EQ(b.issue, c.issue) << c.connait;
    if (c.connait) {
      EXPECT_EQ(b.message, "Le dossier « " + s.paire.local +
                               " » est introuvable sur ce PC : rien n’est fait tant qu’il n’est pas revenu.");
      EXPECT_FALSE(fs::exists(s.paire.local));
      EXPECT_EQ(b.fichiers, avant.fichiers);
      EXPECT_TRUE(s.cloud->gestes().empty());
    } else {
      EXPECT_EQ(s.arbre_local(), (std::map<std::string, std::string>{{"a.txt", "a"}}));
    }
  }
}

TEST(Passage, DossierDuCloudDisparu) {
  Scenario s;
  s.cloud->retirer(std::string(DISTANT));
  // The local folder is created so that the missing cloud side is the only cause of the stop.
  fs::create_directories(s.paire.local);
  auto b = s.passer();
  EXPECT_EQ(b.issue, 2);
  EXPECT_EQ(b.message,
            "Le dossier « /Docs » n’existe plus sur le Cloud : rien n’est retiré du PC. Cessez de le suivre, ou recréez-le.");
}

// A deletion takes two passes: the first announces it and keeps the file among the known ones, the
// second carries it out if the file is still gone.
TEST(Passage, SuppressionAnnonceeFaiteAuPassageSuivant) {
  struct Cas {
    std::string quoi;
    bool cote_pc;        // removed on the PC (so removed on the cloud next), else on the cloud
    bool recree;         // the file comes back on the removed side before the second pass
  } cas[] = {
      {"removed on the PC", true, false},
      {"removed on the PC, re-created", true, true},
      {"removed on the cloud", false, false},
  };
  for (const auto& c : cas) {
    Scenario s;
    s.ecrire_cloud("a.txt", "a");
    s.ecrire_cloud("garde.txt", "g");
    // This pass makes both files known; without it, a file present on one side only would look new
    // and be copied.
    ASSERT_EQ(s.passer().issue, 0);
    if (c.cote_pc) fs::remove(s.local("a.txt"));
    else s.cloud->retirer("/Docs/a.txt");

    auto b = s.passer();
    EXPECT_EQ(b.issue, 0) << c.quoi;
    EXPECT_TRUE(b.fichiers.contains("a.txt")) << c.quoi << ": only announced";
    // The prefix names the side where the deletion will be done, opposite to where the file
    // vanished: removed on the PC, it is announced as "cloud:a.txt".
    EXPECT_EQ(b.suppressions_annoncees, std::set<std::string>{(c.cote_pc ? "cloud:" : "pc:") + std::string("a.txt")});
    // The root's etag stays empty as long as a deletion is waiting for the next pass.
    EXPECT_EQ(b.etag_racine, "");
    EXPECT_EQ(s.arbre_cloud().contains("a.txt"), c.cote_pc);
    if (c.recree) s.ecrire_local("a.txt", "revenu");

    b = s.passer();
    EXPECT_EQ(b.issue, 0) << c.quoi;
    if (c.recree) {
      EXPECT_EQ(s.arbre_cloud().at("a.txt"), "revenu") << "not deleted: the file back on the PC went up";
      EXPECT_EQ(s.arbre_local().at("a.txt"), "revenu");
      continue;
    }
    EXPECT_FALSE(b.fichiers.contains("a.txt")) << c.quoi;
    EXPECT_EQ(s.arbre_cloud(), (std::map<std::string, std::string>{{"garde.txt", "g"}})) << c.quoi;
    EXPECT_FALSE(fs::exists(s.local("a.txt"))) << c.quoi;
    if (!c.cote_pc) {
      EXPECT_TRUE(fs::exists(s.local(".veltosuite-corbeille"))) << "moved, never erased";
    }
  }
}

TEST(Passage, ReprendLeListageDeLEstimationRecente) {
  using std::chrono::seconds;
  // Age limit of a stored listing: at 899 seconds it is reused, at 900 the cloud is listed again.
  struct Cas {
    seconds age;
    bool repris;
  } cas[] = {{seconds(899), true}, {seconds(900), false}};
  for (const auto& c : cas) {
    Scenario s;
    s.ecrire_cloud("a.txt", "a");
    InventaireDistant estime;
    // The etag comes from the cloud's own copy and is normalised, so the stored listing describes
    // the file as it really is.
    estime.fichiers["a.txt"] = EntreeDistante{MODIFIE_PAR_DEFAUT, *normaliser_etag(s.cloud->lire("/Docs/a.txt")->etag), 1};
    {
      // The inner block releases the lock before the pass, which needs the cache too. The entry is
      // dated on the scenario's clock, so the age does not depend on real time.
      auto& cache = verrouiller_cache_listage();
      std::lock_guard v(cache.verrou);
      cache.contenu = CacheListage::Contenu{url_fichiers(s.dav, "/Docs"), s.horloge.monotone() - c.age, estime};
    }
    auto b = s.passer();
    ASSERT_EQ(b.issue, 0) << c.age.count();
    EXPECT_EQ(s.cloud->compter("1"), c.repris ? 0u : 1u) << c.age.count();
    EXPECT_EQ(s.arbre_local(), (std::map<std::string, std::string>{{"a.txt", "a"}}));
    auto& cache = verrouiller_cache_listage();
    std::lock_guard v(cache.verrou);
    EXPECT_FALSE(cache.contenu) << "taken or thrown away";
  }
}

TEST(Passage, DossierDejaSurLeCloudCompteCommeCree) {
  Scenario s;
  fs::create_directories(s.local("neuf"));
  // In WebDAV, MKCOL answers 405 when the folder already exists. That is the result wanted, so it
  // is recorded as known and no problem is reported.
  s.cloud->panne("/Docs/neuf", {.statut = 405, .methode = "MKCOL"});
  auto b = s.passer();
  EXPECT_EQ(b.issue, 0);
  EXPECT_TRUE(b.problemes.empty());
  EXPECT_TRUE(b.dossiers.contains("neuf"));
}

TEST(Passage, PlaceInsuffisanteLaisseLesTelechargementsEtEnvoie) {
  Scenario s;
  for (int i = 0; i < 3; ++i) s.cloud->fichier(s.distant("gros" + std::to_string(i) + ".bin"), GIO);
  s.ecrire_local("pc.txt", "du pc");
  // 3.5 GiB free less the 1 GiB kept aside leaves 2.5 for 3 GiB of downloads: 0.5 GiB is missing,
  // the 512,0 Mo of the message.
  s.libre = 3 * GIO + GIO / 2;
  auto b = s.passer();
  EXPECT_EQ(b.issue, 2);
  EXPECT_EQ(b.message,
            "Place insuffisante sur ce PC : il manque 512,0 Mo pour recevoir les fichiers du Cloud (3,0 Go à "
            "télécharger, 3,5 Go libres, 1 Go gardé de côté). \n                 Libérez de la place : rien n’est "
            "effacé, et ce qui part du PC vers le Cloud continue.");
  // The upload is the only gesture: no download is begun, not even the two files that would have
  // fitted.
  EXPECT_EQ(s.cloud->gestes(), std::vector<std::string>{"PUT /Docs/pc.txt"});
  EXPECT_TRUE(b.fichiers.contains("pc.txt"));
  EXPECT_EQ(b.etag_racine, "");
}

TEST(Passage, DossierConnuGardeSonEtagSeulementSansRienEnAttente) {
  Scenario s;
  s.ecrire_cloud("ok/a.txt", "a");
  s.ecrire_cloud("ko/b.txt", "b");
  // One locked file does not fail the pass, but its folder and the root keep an empty etag, while
  // "ok", with nothing pending, keeps its own.
  s.cloud->panne("/Docs/ko/b.txt", {.statut = 423, .methode = "GET"});
  auto b = s.passer();
  EXPECT_EQ(b.issue, 0);
  EXPECT_FALSE(b.dossiers.at("ok").empty());
  EXPECT_EQ(b.dossiers.at("ko"), "");
  EXPECT_EQ(b.etag_racine, "");
}

}  // namespace
}  // namespace velto::hors_connexion::essais
