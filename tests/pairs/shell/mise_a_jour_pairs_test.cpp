// The update download and install against the local update host that
// tests/integration/plugins_mise_a_jour.sh starts.
#include "shell/mise_a_jour.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>

#include <fmt/format.h>

#include "commun/base64.hpp"
#include "commun/fichiers.hpp"
#include "velto/reglages.hpp"
#include "chemins_essais.hpp"

namespace velto::shell::mise_a_jour {
namespace {

namespace fs = std::filesystem;

// Against the local update host the integration script starts; it serves the
// folder named by VELTO_MAJ_SERVI at https://maj.velto.test/.
class MiseAJourReseau : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* s = std::getenv("VELTO_MAJ_SERVI");
    if (!s) GTEST_SKIP() << "needs the local update host";
    servi_ = s;
    installe_ = servi_.parent_path() / "installe";
    fs::remove_all(installe_);
    fs::create_directories(installe_);
    image_ = installe_ / "VeltoSuite.AppImage";
    ASSERT_TRUE(ecrire_fichier_etat(image_, "version 1.44.0"));
    ::setenv("APPIMAGE", image_.c_str(), 1);
    ASSERT_TRUE(ecrire_fichier_etat(servi_ / "paquet", "version 1.45.0 " + std::string(200000, 'p')));
  }
  void TearDown() override { ::unsetenv("APPIMAGE"); }

  std::string signer(const std::string& cle) {
    auto sig = servi_ / "paquet.minisig";
    auto cmd = fmt::format("minisign -S -s '{}' -m '{}' -x '{}' </dev/null >/dev/null 2>&1", cle,
                           (servi_ / "paquet").string(), sig.string());
    EXPECT_EQ(std::system(cmd.c_str()), 0);
    return base64_encoder(lire_fichier(sig).value_or(""));
  }

  void publier(std::string_view version, const std::string& signature, std::string_view adresse = "https://maj.velto.test/paquet") {
    ASSERT_TRUE(ecrire_fichier_etat(
        servi_ / "latest.json",
        fmt::format(R"({{"version":"{}","notes":"","pub_date":"2026-12-01T00:00:00Z",)"
                    R"("platforms":{{"linux-x86_64":{{"url":"{}","signature":"{}"}}}}}})",
                    version, adresse, signature)));
  }

  // Nothing was installed and no download is left beside the image.
  void rien_installe() {
    EXPECT_EQ(lire_fichier(image_), "version 1.44.0");
    std::size_t n = 0;
    for ([[maybe_unused]] auto& e : fs::directory_iterator(installe_)) ++n;
    EXPECT_EQ(n, 1u);
  }

  static std::string cle_essais() { return velto::essais::dossier_construction() + "/essais/maj.key"; }

  fs::path servi_, installe_, image_;
};

TEST_F(MiseAJourReseau, PaquetSigneEtPlusRecentInstalle) {
  publier("1.45.0", signer(cle_essais()));
  std::uint64_t recus = 0;
  auto r = telecharger_et_installer(reglages_par_defaut(), [&](std::uint64_t n, auto) { recus += n; });
  ASSERT_TRUE(r) << r.error();
  EXPECT_TRUE(*r);
  EXPECT_EQ(recus, fs::file_size(servi_ / "paquet"));
  EXPECT_EQ(lire_fichier(image_), lire_fichier(servi_ / "paquet"));
  struct stat st{};
  ASSERT_EQ(::stat(image_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0755u);
}

TEST_F(MiseAJourReseau, RienNEstInstalleSansUneSignatureValide) {
  auto bonne = signer(cle_essais());
  auto autre_cle = (installe_.parent_path() / "autre.key").string();
  fs::remove(autre_cle);
  ASSERT_EQ(std::system(fmt::format("minisign -G -W -p '{}.pub' -s '{}' >/dev/null 2>&1", autre_cle, autre_cle).c_str()), 0);
  auto autre = signer(autre_cle);
  auto texte = *base64_decoder(bonne);
  auto tc = texte.find("\ntrusted comment: ") + 1;
  auto mauvais_commentaire = base64_encoder(texte.substr(0, tc) + "trusted comment: autre" +
                                            texte.substr(texte.find('\n', tc)));
  for (const auto& [nom, sig] : {std::pair{"autre cle", autre}, {"commentaire", mauvais_commentaire}}) {
    publier("1.45.0", sig);
    EXPECT_FALSE(telecharger_et_installer(reglages_par_defaut())) << nom;
    rien_installe();
  }
  // One flipped byte of the served package.
  publier("1.45.0", bonne);
  auto contenu = *lire_fichier(servi_ / "paquet");
  contenu[1000] ^= 0x20;
  ASSERT_TRUE(ecrire_fichier_etat(servi_ / "paquet", contenu));
  EXPECT_FALSE(telecharger_et_installer(reglages_par_defaut()));
  rien_installe();
}

TEST_F(MiseAJourReseau, RienNEstInstalleSansVersionPlusRecenteNiHttps) {
  auto sig = signer(cle_essais());
  for (std::string_view v : {"1.44.0", "1.43.9", "1.45.0-rc.1+x"}) {
    publier(v, sig);
    auto r = telecharger_et_installer(reglages_par_defaut());
    if (v == "1.45.0-rc.1+x") {
      // A pre-release of a later version is newer than ours.
      ASSERT_TRUE(r) << r.error();
      ASSERT_TRUE(ecrire_fichier_etat(image_, "version 1.44.0"));
      continue;
    }
    ASSERT_TRUE(r) << v << ": " << r.error();
    EXPECT_FALSE(*r) << v;
    rien_installe();
  }
  // An http endpoint and an http package address are not asked.
  auto reglages = reglages_par_defaut();
  reglages.adresses = {"http://maj.velto.test/latest.json"};
  publier("1.45.0", sig);
  EXPECT_FALSE(telecharger_et_installer(reglages));
  publier("1.45.0", sig, "http://maj.velto.test/paquet");
  EXPECT_FALSE(telecharger_et_installer(reglages_par_defaut()));
  rien_installe();
}

// A package that grows past the size limit is refused and its partial download
// deleted, whether the limit falls in the first chunk or near the end; one of
// exactly the limit is installed.
TEST_F(MiseAJourReseau, PaquetPlusGrosQueLaLimiteRefuse) {
  publier("1.45.0", signer(cle_essais()));
  const std::uint64_t taille = fs::file_size(servi_ / "paquet");
  auto reglages = reglages_par_defaut();
  for (std::uint64_t limite : {std::uint64_t(1000), taille - 1}) {
    reglages.taille_max_paquet = limite;
    auto r = telecharger_et_installer(reglages);
    ASSERT_FALSE(r) << limite;
    EXPECT_EQ(r.error(), fmt::format("La mise à jour dépasse la taille permise ({} octets au plus).", limite));
    rien_installe();
  }
  reglages.taille_max_paquet = taille;
  auto r = telecharger_et_installer(reglages);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(lire_fichier(image_), lire_fichier(servi_ / "paquet"));
}

// The update host may move its manifest: redirects are followed, to https only.
TEST_F(MiseAJourReseau, RedirectionsSuiviesVersHttpsSeulement) {
  publier("1.45.0", signer(cle_essais()));
  struct Cas {
    const char* vers;
    bool trouve;
  } cas[] = {
      {"https://maj.velto.test/latest.json", true},
      {"http://maj.velto.test/latest.json", false},
  };
  auto reglages = reglages_par_defaut();
  for (const auto& c : cas) {
    reglages.adresses = {fmt::format("https://maj.velto.test/redirige?vers={}", c.vers)};
    auto r = verifier(reglages);
    ASSERT_EQ(r && *r, c.trouve) << c.vers << ": " << (r ? "" : r.error());
    if (c.trouve) {
      EXPECT_EQ((*r)->version, "1.45.0");
    }
  }
}

TEST_F(MiseAJourReseau, MagasinDuSystemeEtNonRacinesIntegrees) {
  publier("1.45.0", signer(cle_essais()));
  // The test CA is among the compiled-in roots but not in the system store.
  std::string ca = std::getenv("SSL_CERT_FILE");
  ::unsetenv("SSL_CERT_FILE");
  auto r = verifier(reglages_par_defaut());
  ::setenv("SSL_CERT_FILE", ca.c_str(), 1);
  EXPECT_FALSE(r);
  auto ok = verifier(reglages_par_defaut());
  ASSERT_TRUE(ok) << ok.error();
  ASSERT_TRUE(*ok);
  EXPECT_EQ((*ok)->version, "1.45.0");
}

}  // namespace
}  // namespace velto::shell::mise_a_jour
