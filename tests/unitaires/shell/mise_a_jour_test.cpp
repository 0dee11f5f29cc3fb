/*
 * Checks the updater without a network: version order, manifest reading, minisign signature
 * checks, the choice of certificate store, the refusal of plain http and the replacement of the
 * AppImage. The signature tests share a fixture that writes a package to a temporary folder and
 * calls the minisign program on it, so that program must be on the path. Altered signatures are
 * built by decoding a real one, swapping a line and encoding it again. Several tests change
 * environment variables of the whole process, so they count on not running at the same time as
 * others in one process.
 */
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

TEST(MiseAJourVersions, Precedence) {
  using O = std::strong_ordering;
  struct Cas {
    std::string_view a, b;
    O ordre;
  };
  // Numbers compare as numbers, not as text: 1.44.10 comes after 1.44.9, and alpha.2 before
  // alpha.10. A leading v and anything after + do not count. A pre-release ranks below its own
  // release but above the previous one, and a numeric identifier ranks below a word.
  const Cas cas[] = {
      {"1.45.0", "1.44.0", O::greater}, {"1.44.1", "1.44.0", O::greater}, {"2.0.0", "1.99.99", O::greater},
      {"1.44.0", "1.44.0", O::equal},   {"v1.44.0", "1.44.0", O::equal},  {"1.44.0+build.7", "1.44.0", O::equal},
      {"1.43.9", "1.44.0", O::less},    {"1.44.10", "1.44.9", O::greater}, {"1.45.0-beta", "1.45.0", O::less},
      {"1.45.0-beta", "1.44.0", O::greater}, {"1.45.0-alpha.2", "1.45.0-alpha.10", O::less},
      {"1.45.0-alpha.1", "1.45.0-alpha.beta", O::less}, {"1.45.0-alpha", "1.45.0-alpha.1", O::less},
  };
  for (const auto& c : cas) EXPECT_EQ(comparer_versions(c.a, c.b), c.ordre) << c.a << " " << c.b;
  // A malformed version gives no ordering at all, which differs from "less": two or four numbers,
  // a leading zero, or an empty pre-release identifier are refused.
  for (std::string_view mauvaise : {"1.44", "1.44.0.1", "01.44.0", "1.44.x", "", "1.45.0-", "1.45.0-a..b"})
    EXPECT_FALSE(comparer_versions(mauvaise, "1.44.0")) << mauvaise;
}

TEST(MiseAJourManifeste, Lecture) {
  // The Windows entry comes first, so a reader that took the first platform instead of looking up
  // linux-x86_64 would return the wrong address and signature.
  auto m = lire_manifeste(
      R"({"version":"1.45.0","notes":"n","pub_date":"2026-01-01T00:00:00Z",)"
      R"("platforms":{"windows-x86_64":{"url":"https://x/w","signature":"w"},"linux-x86_64":{"url":"https://x/l","signature":"s"}}})");
  ASSERT_TRUE(m) << m.error();
  EXPECT_EQ(m->version, "1.45.0");
  EXPECT_EQ(m->adresse, "https://x/l");
  EXPECT_EQ(m->signature, "s");
  // Refused in turn: no platforms, a two-number version, a version that is not text, a duplicate
  // key, a platform without signature, and a root that is not an object.
  for (std::string_view mauvais : {
           R"({"version":"1.45.0"})",
           R"({"version":"1.45","platforms":{"linux-x86_64":{"url":"u","signature":"s"}}})",
           R"({"version":1,"platforms":{"linux-x86_64":{"url":"u","signature":"s"}}})",
           R"({"version":"1.45.0","version":"1.46.0","platforms":{"linux-x86_64":{"url":"u","signature":"s"}}})",
           R"({"version":"1.45.0","platforms":{"linux-x86_64":{"url":"u"}}})",
           R"([])",
       })
    EXPECT_FALSE(lire_manifeste(mauvais)) << mauvais;
}

// A folder with a package and signatures made by minisign with the build's key.
class MiseAJourSignature : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test processes running at the same time out of each other's folder;
    // what an earlier run may have left under the same id is removed first.
    dossier_ = fs::temp_directory_path() / fmt::format("velto-maj-{}", ::getpid());
    fs::remove_all(dossier_);
    fs::create_directories(dossier_);
    paquet_ = dossier_ / "paquet";
    ASSERT_TRUE(ecrire_fichier_etat(paquet_, std::string(100000, 'x') + "fin"));
  }
  void TearDown() override { fs::remove_all(dossier_); }

  static std::string cle_essais() { return velto::essais::dossier_construction() + "/essais/maj.key"; }

  // The base64 of the signature file minisign writes for the package.
  std::string signer(const std::string& cle, const std::string& options) {
    auto sig = dossier_ / "sig";
    // The options go in unquoted so that one string can carry several arguments, hence the quotes
    // inside them. With standard input on /dev/null, minisign cannot wait for a password.
    auto cmd = fmt::format("minisign -S -s '{}' -m '{}' -x '{}' {} </dev/null >/dev/null 2>&1", cle, paquet_.string(),
                           sig.string(), options);
    EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
    return base64_encoder(lire_fichier(sig).value_or(""));
  }

  // Replaces line n, counted from 0, and keeps the others. The decoded text must end with a
  // newline, because each search starts just after the one found before.
  static std::string changer_ligne(const std::string& sig_b64, int n, const std::string& ligne) {
    auto texte = *base64_decoder(sig_b64);
    std::vector<std::string> lignes;
    std::size_t debut = 0;
    while (debut < texte.size()) {
      auto p = texte.find('\n', debut);
      lignes.push_back(texte.substr(debut, p - debut));
      debut = p + 1;
    }
    lignes[std::size_t(n)] = ligne;
    std::string r;
    for (auto& l : lignes) r += l + "\n";
    return base64_encoder(r);
  }

  // Line n counted from 0: each pass steps over one newline, so n = 1 gives the encoded signature
  // below the untrusted comment.
  static std::string ligne(const std::string& sig_b64, int n) {
    auto texte = *base64_decoder(sig_b64);
    std::size_t debut = 0;
    for (int i = 0; i < n; ++i) debut = texte.find('\n', debut) + 1;
    return texte.substr(debut, texte.find('\n', debut) - debut);
  }

  fs::path dossier_, paquet_;
};

TEST_F(MiseAJourSignature, SignaturesValides) {
  const std::string cle(reglages::cle_publique_mises_a_jour);
  for (std::string options : {"-t 'version 1.45.0'", "-l -t 'ancienne forme'"}) {
    auto sig = signer(cle_essais(), options);
    auto r = verifier_signature(paquet_, sig, cle);
    EXPECT_TRUE(r) << options << ": " << r.error();
  }
}

TEST_F(MiseAJourSignature, SignaturesRefusees) {
  const std::string cle(reglages::cle_publique_mises_a_jour);
  auto bonne = signer(cle_essais(), "");
  auto legacy = signer(cle_essais(), "-l");

  // Another key, once with its own key id and once passed off under ours.
  auto autre_cle = (dossier_ / "autre.key").string();
  // -W makes a key without a password, which signer needs as it has no input to offer.
  ASSERT_EQ(std::system(fmt::format("minisign -G -W -p '{0}/autre.pub' -s '{1}' >/dev/null 2>&1", dossier_.string(),
                                    autre_cle)
                            .c_str()),
            0);
  auto autre = signer(autre_cle, "");
  auto sig_autre = *base64_decoder(ligne(autre, 1));
  auto sig_bonne = *base64_decoder(ligne(bonne, 1));
  // The decoded line holds 2 bytes of algorithm, 8 of key id, then the signature. Only bytes 2 to
  // 9 are taken from the good one, so the key id matches while the signature still comes from the
  // other key.
  auto usurpee = changer_ligne(autre, 1, base64_encoder(sig_autre.substr(0, 2) + sig_bonne.substr(2, 8) +
                                                         sig_autre.substr(10)));

  struct Cas {
    std::string nom, signature;
  };
  const Cas cas[] = {
      {"autre cle", autre},
      {"autre cle sous notre identifiant", usurpee},
      {"commentaire de confiance change", changer_ligne(bonne, 2, "trusted comment: version 9.9.9")},
      {"commentaire de confiance change (ancienne forme)", changer_ligne(legacy, 2, "trusted comment: x")},
      {"signature globale absente", changer_ligne(bonne, 3, "")},
      {"signature non base64", changer_ligne(bonne, 1, "pas du base64!")},
      {"algorithme inconnu", changer_ligne(bonne, 1, base64_encoder("Xx" + sig_bonne.substr(2)))},
      {"texte vide", ""},
  };
  for (const auto& c : cas) EXPECT_FALSE(verifier_signature(paquet_, c.signature, cle)) << c.nom;

  // One flipped byte of the package, for both forms.
  auto contenu = *lire_fichier(paquet_);
  // Turns one 'x' into 'y' and leaves the size as it was, so only the content can give the change
  // away. This comes after the cases above, which need the package intact.
  contenu[500] ^= 1;
  ASSERT_TRUE(ecrire_fichier_etat(paquet_, contenu));
  EXPECT_FALSE(verifier_signature(paquet_, bonne, cle));
  EXPECT_FALSE(verifier_signature(paquet_, legacy, cle));
  // And a key that is not a minisign key file.
  EXPECT_FALSE(verifier_signature(paquet_, bonne, base64_encoder("untrusted comment: x\nRWQ=\n")));
}

TEST(MiseAJourMagasin, VariablesPuisDossierSysteme) {
  const char* f = std::getenv("SSL_CERT_FILE");
  const char* d = std::getenv("SSL_CERT_DIR");
  // Copied before the variables change, since the pointers from getenv may no longer hold the old
  // text afterwards. Later, f and d only tell whether each variable was set.
  std::string fs_ = f ? f : "", ds = d ? d : "";
  ::unsetenv("SSL_CERT_FILE");
  ::unsetenv("SSL_CERT_DIR");
  auto m = magasin_systeme();
  EXPECT_FALSE(m.fichier);
  EXPECT_EQ(m.dossier, "/etc/ssl/certs");
  ::setenv("SSL_CERT_FILE", "/tmp/ca.pem", 1);
  m = magasin_systeme();
  EXPECT_EQ(m.fichier, "/tmp/ca.pem");
  EXPECT_FALSE(m.dossier);
  ::setenv("SSL_CERT_DIR", "/tmp/certs", 1);
  EXPECT_EQ(magasin_systeme().dossier, "/tmp/certs");
  // A variable that was set but empty is restored as empty, not removed.
  f ? ::setenv("SSL_CERT_FILE", fs_.c_str(), 1) : ::unsetenv("SSL_CERT_FILE");
  d ? ::setenv("SSL_CERT_DIR", ds.c_str(), 1) : ::unsetenv("SSL_CERT_DIR");
}

TEST(MiseAJourAdresses, SeulHttpsEstDemande) {
  // The refusal must quote the address, so that the user can see which one was turned down.
  auto r = verifier({{"http://maj.velto.test/latest.json"}, "", "1.44.0"});
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().find("http://maj.velto.test/latest.json"), std::string::npos);
  Manifeste m{"1.45.0", "", "", "http://maj.velto.test/paquet", ""};
  ::setenv("APPIMAGE", "/proc/self/exe", 1);
  EXPECT_FALSE(telecharger(m, reglages_par_defaut()));
  ::unsetenv("APPIMAGE");
}

TEST(MiseAJourInstallation, RemplaceLImageOuRefuse) {
  auto dossier = fs::temp_directory_path() / fmt::format("velto-maj-inst-{}", ::getpid());
  fs::remove_all(dossier);
  fs::create_directories(dossier);
  auto image = dossier / "VeltoSuite.AppImage";
  // The package lies in the image's own folder, which installer requires.
  auto paquet = dossier / ".VeltoSuite.AppImage.maj-abc";
  ASSERT_TRUE(ecrire_fichier_etat(image, "ancienne"));
  ASSERT_TRUE(ecrire_fichier_etat(paquet, "nouvelle"));

  ::unsetenv("APPIMAGE");
  // Without APPIMAGE there is no image to replace: the error points to the package manager and the
  // old file stays as it was.
  auto refus = installer(paquet);
  ASSERT_FALSE(refus);
  EXPECT_NE(refus.error().find("gestionnaire de paquets"), std::string::npos);
  EXPECT_EQ(lire_fichier(image), "ancienne");

  ::setenv("APPIMAGE", image.c_str(), 1);
  // A file outside the image's folder is not taken.
  EXPECT_FALSE(installer(fs::temp_directory_path() / "ailleurs"));
  ASSERT_TRUE(installer(paquet));
  EXPECT_EQ(lire_fichier(image), "nouvelle");
  // The package is moved into place or removed, never left beside the image.
  EXPECT_FALSE(fs::exists(paquet));
  struct stat st{};
  ASSERT_EQ(::stat(image.c_str(), &st), 0);
  // The 07777 mask also covers the setuid, setgid and sticky bits, so the mode must be exactly
  // 0755.
  EXPECT_EQ(st.st_mode & 07777, 0755u);
  ::unsetenv("APPIMAGE");
  fs::remove_all(dossier);
}

}  // namespace
}  // namespace velto::shell::mise_a_jour
