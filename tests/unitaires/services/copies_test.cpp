#include "services/copies.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <thread>
#include <vector>

#include "aide/services/aide.hpp"

namespace velto::services {
namespace {

using essais::dater;
using essais::DossierTemporaire;
using essais::ecrire;

constexpr std::int64_t MAINTENANT = 1'800'000'000;
const auto instant = std::chrono::system_clock::time_point(std::chrono::seconds(MAINTENANT));

TEST(ServicesFichiers, NettoyageDesCopiesDePlusDe48Heures) {
  DossierTemporaire t;
  auto d = t.chemin();
  ecrire(d / "pieces-jointes/recent.pdf", "a");
  dater(d / "pieces-jointes/recent.pdf", MAINTENANT - 47 * 3600);
  ecrire(d / "pieces-jointes/vieux/dedans/x.txt", "b");
  dater(d / "pieces-jointes/vieux", MAINTENANT - 49 * 3600);
  ecrire(d / "pieces-jointes/futur.txt", "c");
  dater(d / "pieces-jointes/futur.txt", MAINTENANT + 3600);
  ecrire(d / "pieces-jointes/pile.txt", "d");
  dater(d / "pieces-jointes/pile.txt", MAINTENANT - AGE_MAX_COPIE_S);
  ecrire(d / "pieces-jointes/juste.txt", "e");
  dater(d / "pieces-jointes/juste.txt", MAINTENANT - AGE_MAX_COPIE_S - 1, 999'999'999);
  // A stale link in "cloud" goes as a link; the folder it points to stays whole.
  ecrire(d / "garde/precieux.txt", "f");
  fs::create_directories(d / "cloud");
  fs::create_directory_symlink(d / "garde", d / "cloud/lien");
  dater(d / "cloud/lien", MAINTENANT - 72 * 3600);
  // Other subfolders are never cleaned.
  ecrire(d / "modifier/ancien.odt", "g");
  dater(d / "modifier/ancien.odt", MAINTENANT - 500 * 3600);

  nettoyer_cache(d, instant);  // "envois" is missing: no error

  EXPECT_TRUE(fs::exists(d / "pieces-jointes/recent.pdf"));
  EXPECT_FALSE(fs::exists(fs::symlink_status(d / "pieces-jointes/vieux")));
  EXPECT_TRUE(fs::exists(d / "pieces-jointes/futur.txt"));
  EXPECT_TRUE(fs::exists(d / "pieces-jointes/pile.txt"));
  EXPECT_FALSE(fs::exists(d / "pieces-jointes/juste.txt"));
  EXPECT_FALSE(fs::exists(fs::symlink_status(d / "cloud/lien")));
  EXPECT_TRUE(fs::exists(d / "garde/precieux.txt"));
  EXPECT_TRUE(fs::exists(d / "modifier/ancien.odt"));
}

TEST(ServicesFichiers, DossierDesCopiesPriveEtNettoyeUneFoisMemeEnConcurrence) {
  DossierTemporaire t;
  ecrire(t / "fichiers/envois/vieux.bin", "x");
  dater(t / "fichiers/envois/vieux.bin", 1'000'000'000);
  ::chmod((t / "fichiers").c_str(), 0755);
  std::once_flag garde;
  std::vector<std::thread> fils;
  std::vector<Resultat<fs::path>> res(8);
  for (std::size_t i = 0; i < res.size(); ++i)
    fils.emplace_back([&, i] {
      res[i] = dossier_fichiers_sous(t.chemin(), garde);
      // Every caller returns only after the cleanup is over.
      if (res[i] && fs::exists(t / "fichiers/envois/vieux.bin")) res[i] = std::unexpected("pas encore nettoyé");
    });
  for (auto& f : fils) f.join();
  for (const auto& r : res) {
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(*r, t / "fichiers");
  }
  struct stat st;
  ASSERT_EQ(::stat((t / "fichiers").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0700u);
  // A copy that becomes stale later stays until the next process run.
  ecrire(t / "fichiers/envois/vieux2.bin", "y");
  dater(t / "fichiers/envois/vieux2.bin", 1'000'000'000);
  ASSERT_TRUE(dossier_fichiers_sous(t.chemin(), garde));
  EXPECT_TRUE(fs::exists(t / "fichiers/envois/vieux2.bin"));

  // A file where the folder should be.
  DossierTemporaire u;
  ecrire(u / "fichiers", "");
  std::once_flag g2;
  auto r = dossier_fichiers_sous(u.chemin(), g2);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().starts_with("Le dossier des copies est inutilisable : ")) << r.error();
}

TEST(ServicesFichiers, NomDansLeMessageDOuverture) {
  struct Cas {
    std::string chemin, nom;
  };
  for (const auto& c : std::vector<Cas>{{"documents/rapport.odt/", "rapport.odt"},
                                        {"/", ""},
                                        {"/tmp/a/..", ""},
                                        {"/tmp/b/.", "b"},
                                        {"/tmp/\xff.txt", "\uFFFD.txt"}})
    EXPECT_EQ(nom_pour_message(c.chemin), c.nom) << c.chemin;
  // The opener's failure is worded with the name only.
  auto r = ouvrir_avec_le_poste("/nulle/part/documents/rapport.odt/");
  if (!r) {
    EXPECT_TRUE(r.error().starts_with("Aucun logiciel du poste n’a pu ouvrir « rapport.odt » : ")) << r.error();
  }
}

TEST(ServicesFichiers, PlaceLibre) {
  DossierTemporaire t;
  auto ici = place_libre(t.chemin());
  ASSERT_TRUE(ici);
  EXPECT_GT(*ici, 0u);
  // Three missing components: the closest existing ancestor answers.
  auto loin = place_libre(t / "a/b/c");
  ASSERT_TRUE(loin);
  EXPECT_NEAR(double(*loin), double(*ici), 64.0 * 1024 * 1024);
  EXPECT_FALSE(place_libre("inexistant-velto/x/y"));
}

}  // namespace
}  // namespace velto::services
