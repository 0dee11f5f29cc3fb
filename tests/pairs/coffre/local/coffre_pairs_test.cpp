// The vault against its real peers: the device key in gnome-keyring (read
// back with secret-tool), and the lock held by util-linux flock in another
// process, at the real durations. Run by tests/integration/coffre_local.sh,
// which sets VELTO_TROUSSEAU=gnome and VELTO_FLOCK; skipped elsewhere.
#include <gtest/gtest.h>

#include <spawn.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <fcntl.h>

#include <chrono>
#include <thread>

#include <libsecret/secret.h>

#include "aide/coffre/aide_coffre.hpp"
#include "aide/coffre/aide_pairs.hpp"
#include "coffre/local/cle.hpp"
#include "coffre/local/fichier.hpp"
#include "commun/base64.hpp"
#include "comptes/oubli.hpp"

extern char** environ;

namespace velto::coffre::essais {
namespace {

using namespace std::chrono_literals;
using velto::essais::env;
using velto::essais::sortie;


class TrousseauCoffre : public AvecDossier {
 protected:
  void SetUp() override {
    if (env("VELTO_TROUSSEAU") != "gnome") GTEST_SKIP() << "needs VELTO_TROUSSEAU=gnome";
    AvecDossier::SetUp();
    vider_trousseau();
  }
  // The entry as secret-tool reads it.
  static std::string lu(const std::string& nom) {
    return sortie("secret-tool lookup service fr.veltosuite.desktop username '" + nom + "'");
  }
};

TEST_F(TrousseauCoffre, DeuxClesEtLigneDeCompteurs) {
  const std::string k1 = cle_de('1'), k2 = cle_de('2');
  const std::string id = "99f823106bda5809a2d0e059e1492b7a";
  ASSERT_TRUE(enregistrer_cle_appareil(ALICE, k1));
  ASSERT_TRUE(enregistrer_cle_appareil(ALICE, k2));
  EXPECT_EQ(lu("coffre-cle:" + id), "v2:" + base64_encoder(k2));
  EXPECT_EQ(lu("coffre-cle-ancienne:" + id), base64_encoder(k1));

  ASSERT_TRUE(noter_essais(ALICE, 0, 3));
  EXPECT_EQ(lu("coffre-cle:" + id), "v2:" + base64_encoder(k2) + "\n" + std::string(30, ' ') + "\t\t" + std::string(64, ' '));
  ASSERT_TRUE(noter_essais(ALICE, 0, 3));
  ASSERT_TRUE(noter_essais(ALICE, 0, 0));
  EXPECT_EQ(lu("coffre-cle:" + id), "v2:" + base64_encoder(k2));

  brancher_crochets_comptes();
  EXPECT_TRUE(comptes::crochets_comptes().cle_coffre_presente(ALICE));
  EXPECT_TRUE(comptes::crochets_comptes().ancienne_cle_coffre_presente(ALICE));
  EXPECT_FALSE(comptes::crochets_comptes().cle_coffre_presente(BOB));
  comptes::crochets_comptes() = {};
}

TEST_F(TrousseauCoffre, EcritureEtCompteursDuTrousseau) {
  const std::string k = cle_de('1');
  ASSERT_TRUE(enregistrer_cle_appareil(ALICE, k));
  Contenu c;
  c.essais = {2, 0};
  auto garde = verrou_coffre();
  ASSERT_TRUE(garde) << garde.error();
  auto r = ecrire_coffre({ALICE, k}, c, true);
  ASSERT_TRUE(r) << r.error();
  ASSERT_TRUE(r->miroir) << r->miroir.error();
  EXPECT_EQ(lu(nom_entree_cle(ALICE)), texte_secret_cle("v2:" + base64_encoder(k), 0, 2));

  const std::uint64_t t = 1'700'000'999'000;
  ASSERT_TRUE(noter_essais(ALICE, t, 5));
  EXPECT_EQ(ouvrir_coffre_local({ALICE, k})->essais, (Essais{5, t}));
}

class VerrouFlock : public AvecDossier {
 protected:
  void SetUp() override {
    if (env("VELTO_FLOCK").empty()) GTEST_SKIP() << "needs VELTO_FLOCK (util-linux flock)";
    AvecDossier::SetUp();
    fs::create_directories(dossier);
  }
};

// The lock's budget runs on a manual clock that each of its waits moves by
// its step, so that the other process's hold is judged in tries, not in the
// time a busy machine takes.
TEST_F(VerrouFlock, OccupeApresTroisSecondes) {
  tenir_verrou("3.5");
  HorlogeManuelle horloge;
  const auto debut = horloge.monotone();
  auto r = verrou_coffre({horloge, [&](std::chrono::milliseconds d) { horloge.avancer(d); }});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Le coffre est occupé, réessayez.");
  EXPECT_EQ(horloge.monotone() - debut, 3000ms);
}

TEST_F(VerrouFlock, ProcedeQuandLAutreLache) {
  tenir_verrou("3");
  HorlogeManuelle horloge;
  const auto debut = horloge.monotone();
  // The first wait lasts until the other process has ended, and its lock with it.
  auto r = verrou_coffre({horloge, [&](std::chrono::milliseconds d) {
                            if (enfant > 0) ::waitpid(std::exchange(enfant, -1), nullptr, 0);
                            horloge.avancer(d);
                          }});
  ASSERT_TRUE(r) << r.error();
  EXPECT_TRUE(r->verrou_fichier());
  EXPECT_EQ(horloge.monotone() - debut, PAS_VERROU) << "not taken at the first try after the other let go";
}

}  // namespace
}  // namespace velto::coffre::essais
