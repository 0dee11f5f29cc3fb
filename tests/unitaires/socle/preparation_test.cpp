/*
 * Checks the order of the application's start-up steps and what a failure does at each place. The
 * fixture registers one closure per place, and each closure adds its name to a shared trace;
 * preparer_application then runs them, with the tray first when it is available. Registrations and
 * the flag for the offline threads are global, so SetUp resets both before each test. The last
 * test stands apart and checks the names given to started threads.
 */
#include "socle/preparation.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <future>

#include <fmt/format.h>

namespace velto::socle {
namespace {

namespace fs = std::filesystem;

class PluginPreparation : public ::testing::Test {
 protected:
  void SetUp() override {
    oublier_preparation_pour_essais();
    // Set once the offline step has been run, after which that step is skipped; left over from an
    // earlier test, it would remove hors-connexion from the trace.
    HORS_CONNEXION_DEMARRE = false;
    for (auto [p, nom] : {std::pair{PlacePreparation::HorsConnexion, "hors-connexion"},
                          {PlacePreparation::CacheMail, "cache"},
                          {PlacePreparation::AlertesMail, "alertes"},
                          {PlacePreparation::ManifestesNavigateur, "manifestes"},
                          {PlacePreparation::SynchroCoffre, "coffre"},
                          {PlacePreparation::GardienCopie, "gardien"}})
      inscrire_preparation(p, [this, nom = std::string(nom)]() -> Resultat<void> {
        trace_ += nom + ";";
        return {};
      });
    // The process number keeps parallel runs apart. TearDown removes the parent folder, so the
    // profiles must stay one level below it.
    profils_ = fs::temp_directory_path() / fmt::format("velto-profils-{}", ::getpid()) / "veltodocs";
    fs::create_directories(profils_ / "profil-1");
  }
  void TearDown() override {
    // The registered closures hold this fixture's address, so they are dropped before it is
    // destroyed.
    oublier_preparation_pour_essais();
    fs::remove_all(profils_.parent_path());
  }

  // Builds the tray part: whether a tray is available, and a step that traces itself before
  // returning the given result.
  Preparation avec_zone(bool disponible, Resultat<void> resultat) {
    return {[disponible] { return disponible; }, [this, resultat]() {
              trace_ += "zone;";
              return resultat;
            }};
  }

  std::string trace_;
  fs::path profils_;
};

TEST_F(PluginPreparation, OrdreDesPlaces) {
  ASSERT_TRUE(preparer_application(avec_zone(true, {})));
  EXPECT_EQ(trace_, "zone;hors-connexion;cache;alertes;manifestes;coffre;gardien;");
  // Offline threads are asked for once per process.
  trace_.clear();
  // Neither zone nor hors-connexion is expected now: the tray is unavailable, and the offline step
  // already ran in the call above.
  ASSERT_TRUE(preparer_application(avec_zone(false, {})));
  EXPECT_EQ(trace_, "cache;alertes;manifestes;coffre;gardien;");
}

TEST_F(PluginPreparation, EchecsSelonLaPlace) {
  // A failing tray stops everything after it.
  auto r = preparer_application(avec_zone(true, std::unexpected(std::string("icône par défaut"))));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "icône par défaut");
  EXPECT_EQ(trace_, "zone;");
  // Without tray support the same tray is not even tried.
  trace_.clear();
  EXPECT_TRUE(preparer_application(avec_zone(false, std::unexpected(std::string("icône par défaut")))));
  EXPECT_EQ(trace_.find("zone"), std::string::npos);
  // An offline failure is dropped; a required thread that cannot start ends the start.
  HORS_CONNEXION_DEMARRE = false;
  // Registering a place again replaces its closure, which is why neither of these two places
  // appears in the trace below.
  inscrire_preparation(PlacePreparation::HorsConnexion, [] { return Resultat<void>(std::unexpected("x")); });
  inscrire_preparation(PlacePreparation::ManifestesNavigateur,
                       [] { return Resultat<void>(std::unexpected("fil manifestes")); });
  trace_.clear();
  r = preparer_application(avec_zone(false, {}));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "fil manifestes");
  // The steps after the manifests, coffre and gardien, did not run.
  EXPECT_EQ(trace_, "cache;alertes;");
}

// The profiles are erased only on a definite answer that no account exists. An error from the
// keyring or no function to ask is not such an answer, and the folder stays.
TEST_F(PluginPreparation, ProfilsEditeurEffacesSeulementSansCompte) {
  struct Cas {
    std::string nom;
    std::function<Resultat<bool>()> compte;
    bool reste;
  };
  const Cas cas[] = {
      {"compte present", [] { return Resultat<bool>(true); }, true},
      {"trousseau illisible", [] { return Resultat<bool>(std::unexpected("trousseau verrouillé")); }, true},
      {"aucune reponse", nullptr, true},
      {"aucun compte", [] { return Resultat<bool>(false); }, false},
  };
  for (const auto& c : cas) {
    // Made again for each row, so that a row does not depend on whether the one before erased the
    // folder.
    fs::create_directories(profils_ / "profil-1");
    definir_profils_editeur({c.compte, [this] { return Resultat<fs::path>(profils_); }});
    ASSERT_TRUE(preparer_application(avec_zone(false, {}))) << c.nom;
    EXPECT_EQ(fs::exists(profils_), c.reste) << c.nom;
  }
  // A folder that cannot be resolved is left alone, without failing the step.
  definir_profils_editeur({[] { return Resultat<bool>(false); },
                           [] { return Resultat<fs::path>(std::unexpected("introuvable")); }});
  EXPECT_TRUE(preparer_application(avec_zone(false, {})));
}

TEST(PluginPreparationFils, NomCompletGardeEtFilDemarre) {
  std::promise<std::string> nom_noyau;
  auto f = nom_noyau.get_future();
  ASSERT_TRUE(demarrer_fil("hors-connexion-surveillance", [&] {
    // Linux keeps 15 characters of a thread name plus the final zero, so the kernel's copy is cut
    // to "hors-connexion-" and the full name has to be kept by the program.
    char n[16] = {};
    ::pthread_getname_np(::pthread_self(), n, sizeof n);
    nom_noyau.set_value(n);
  }));
  // get waits until the thread has written its name, so the locals it refers to are still alive
  // when it does.
  EXPECT_EQ(f.get(), "hors-connexion-");
  auto noms = noms_fils_demarres();
  EXPECT_NE(std::find(noms.begin(), noms.end(), "hors-connexion-surveillance"), noms.end());
}

}  // namespace
}  // namespace velto::socle
