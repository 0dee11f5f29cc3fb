// The host's manifests in temporary configuration folders (only existing
// browser folders, exact text, untouched when unchanged, the AppImage path,
// the first failure ending the run) and the extension's detection.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <fstream>

#include <fmt/format.h>

#include "aide/coffre/aide_coffre.hpp"
#include "coffre/manifestes.hpp"
#include "commun/fichiers.hpp"

namespace velto::coffre::essais {
namespace {

using velto::essais::Variable;

// Points the configuration at a temporary folder and clears the AppImage variables, so that
// neither the real browsers nor the way the tests were started can change a result.
class Manifestes : public AvecDossierCoffre {
 protected:
  void SetUp() override {
    AvecDossierCoffre::SetUp();
    config = racine / "config";
    fs::create_directories(config);
    xdg.emplace("XDG_CONFIG_HOME", config.string());
    appimage.emplace("APPIMAGE", std::nullopt);
    appdir.emplace("APPDIR", std::nullopt);
    // The running test binary stands as the host: its resolved path is what a manifest must name
    // when no AppImage is involved.
    executable = fs::read_symlink("/proc/self/exe");
  }
  void TearDown() override {
    xdg.reset();
    appimage.reset();
    appdir.reset();
    // ExtensionInstallee hands over a clock that lives on its own stack, so the pointer must be
    // dropped before another test can use it.
    utiliser_horloge_coffre(nullptr);
    AvecDossierCoffre::TearDown();
  }
  static fs::path manifeste(const fs::path& navigateur) {
    return navigateur / "NativeMessagingHosts" / "fr.veltosuite.coffre.json";
  }
  // The whole file, byte for byte: keys in alphabetical order, two-space indents, no final
  // newline. Doubled braces are fmt's escape for single ones. The path goes in as it is, so
  // callers must pass one that needs no JSON escaping.
  static std::string attendu(const std::string& chemin) {
    return fmt::format(
        "{{\n  \"allowed_origins\": [\n    \"chrome-extension://{}/\",\n    \"chrome-extension://{}/\"\n  ],\n"
        "  \"description\": \"VeltoSuite — Mon coffre\",\n  \"name\": \"fr.veltosuite.coffre\",\n"
        "  \"path\": \"{}\",\n  \"type\": \"stdio\"\n}}",
        IDENTIFIANTS_EXTENSION[0], IDENTIFIANTS_EXTENSION[1], chemin);
  }
  // Sets both times to a whole second. A failed ASSERT leaves only this helper, not the test that
  // called it.
  static void vieillir(const fs::path& p, std::int64_t secondes_unix) {
    const timespec t[2] = {{secondes_unix, 0}, {secondes_unix, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), t, 0), 0) << p;
  }
  static timespec mtime(const fs::path& p) {
    // Zeroed first, so a file that cannot be read gives time 0 and not stray memory.
    struct stat st {};
    ::stat(p.c_str(), &st);
    return st.st_mtim;
  }
  fs::path config, executable;
  std::optional<Variable> xdg, appimage, appdir;
};

TEST_F(Manifestes, SeulementDansLesNavigateursPresents) {
  installer_hote_natif();
  EXPECT_TRUE(fs::is_empty(config));

  fs::create_directories(config / "chromium");
  // A browser counts as present by its folder alone: chromium's is empty, while Edge's already
  // holds a profile.
  fs::create_directories(config / "microsoft-edge" / "Default");
  installer_hote_natif();
  for (const char* n : {"chromium", "microsoft-edge"})
    EXPECT_EQ(lire_fichier(manifeste(config / n)).value_or(""), attendu(executable.string())) << n;
  EXPECT_FALSE(fs::exists(config / "google-chrome"));
  EXPECT_FALSE(fs::exists(config / "BraveSoftware"));
}

TEST_F(Manifestes, RecritSeulementCeQuiChange) {
  fs::create_directories(config / "google-chrome");
  fs::create_directories(config / "BraveSoftware" / "Brave-Browser");
  installer_hote_natif();
  const fs::path chrome = manifeste(config / "google-chrome"), brave = manifeste(config / "BraveSoftware/Brave-Browser");
  vieillir(chrome, 1'000'000'000);
  vieillir(brave, 1'000'000'000);
  {
    std::ofstream f(brave, std::ios::trunc);
    f << attendu("/ancien/chemin");
  }
  // Writing the old path has just moved the date to now, so it is set back; otherwise the check
  // below could not tell a rewrite from this edit.
  vieillir(brave, 1'000'000'000);
  installer_hote_natif();
  // The date is the proof: rewriting even identical bytes would have changed it.
  EXPECT_EQ(mtime(chrome).tv_sec, 1'000'000'000);
  EXPECT_NE(mtime(brave).tv_sec, 1'000'000'000);
  EXPECT_EQ(lire_fichier(brave).value_or(""), attendu(executable.string()));
}

TEST_F(Manifestes, PremierEchecArreteLaSuite) {
  // The test relies on the order of installation: google-chrome is done before chromium fails, and
  // microsoft-edge would come after it.
  for (const char* n : {"google-chrome", "chromium", "microsoft-edge"}) fs::create_directories(config / n);
  // A file where the manifests' folder should be: chromium cannot be written.
  { std::ofstream f(config / "chromium" / "NativeMessagingHosts"); }
  installer_hote_natif();
  EXPECT_TRUE(fs::exists(manifeste(config / "google-chrome")));
  EXPECT_FALSE(fs::exists(config / "microsoft-edge" / "NativeMessagingHosts"));
}

TEST_F(Manifestes, CheminDeLHote) {
  struct Cas {
    const char* nom;
    std::optional<std::string> appimage, appdir;
    std::string attendu;
  };
  const std::string dossier_exe = executable.parent_path().string();
  // The AppImage path is used only when the executable lies under APPDIR, compared by whole path
  // components: for /a/bin/x, an APPDIR of /a/bi is a prefix of the text but not a parent folder.
  // An empty APPDIR counts as none.
  const Cas cas[] = {
      {"dans APPDIR", "/tmp/VeltoSuite.AppImage", dossier_exe, "/tmp/VeltoSuite.AppImage"},
      {"APPDIR avec barre finale", "/tmp/V.AppImage", dossier_exe + "/", "/tmp/V.AppImage"},
      {"hors de APPDIR", "/tmp/V.AppImage", "/opt/ailleurs", executable.string()},
      {"préfixe sans composant", "/tmp/V.AppImage", dossier_exe.substr(0, dossier_exe.size() - 1), executable.string()},
      {"APPDIR vide", "/tmp/V.AppImage", "", executable.string()},
      {"sans APPIMAGE", std::nullopt, dossier_exe, executable.string()},
  };
  for (const auto& c : cas) {
    Variable a("APPIMAGE", c.appimage), d("APPDIR", c.appdir);
    EXPECT_EQ(chemin_hote_natif(executable), c.attendu) << c.nom;
  }
  // The same rule through the installer. An AppImage is mounted at a different place on each run,
  // so a manifest naming the executable inside it would soon point nowhere.
  Variable a("APPIMAGE", "/tmp/VeltoSuite.AppImage"), d("APPDIR", dossier_exe);
  fs::create_directories(config / "chromium");
  installer_hote_natif();
  EXPECT_EQ(lire_fichier(manifeste(config / "chromium")).value_or(""), attendu("/tmp/VeltoSuite.AppImage"));
}

TEST_F(Manifestes, CheminNonUtf8Remplace) {
  // JSON text must be valid UTF-8, which a Linux path need not be. The lone byte ff becomes
  // U+FFFD; the slash after it ends the hexadecimal escape.
  EXPECT_EQ(texte_manifeste("/opt/v\xff/veltosuite"), attendu("/opt/v\uFFFD/veltosuite"));
}

TEST_F(Manifestes, ConfigurationRelativeIgnoree) {
  // A relative XDG_CONFIG_HOME is treated as unset, so the search falls back to .config under
  // HOME.
  Variable maison("HOME", racine.string()), relatif("XDG_CONFIG_HOME", "config");
  fs::create_directories(racine / ".config" / "chromium");
  installer_hote_natif();
  EXPECT_TRUE(fs::exists(manifeste(racine / ".config" / "chromium")));
  EXPECT_FALSE(fs::exists(config / "chromium"));
}

TEST_F(Manifestes, ExtensionInstallee) {
  // In milliseconds, whereas file dates are in seconds: this is the same instant as maintenant
  // below.
  HorlogeManuelle horloge(2'000'000'000'000);
  utiliser_horloge_coffre(&horloge);
  EXPECT_FALSE(coffre_extension_installee());

  fs::create_directories(dossier);
  const fs::path marqueur = dossier / "extension-vue";
  { std::ofstream f(marqueur); }
  const std::int64_t maintenant = 2'000'000'000;
  // The marker counts for 90 days, 7776000 s, with the limit itself excluded: one second less is
  // still recent, exactly 90 days is not. A date in the future, a day ahead here, counts as
  // recent.
  const std::pair<std::int64_t, bool> ages[] = {
      {0, true}, {7776000 - 1, true}, {7776000, false}, {7776000 + 86400, false}, {-86400, true}};
  for (auto [age, attendu] : ages) {
    vieillir(marqueur, maintenant - age);
    EXPECT_EQ(coffre_extension_installee(), attendu) << age;
  }
  // With the marker gone, the remaining answers can come only from the browsers' profiles.
  fs::remove(marqueur);

  fs::create_directories(config / "BraveSoftware/Brave-Browser" / "Profile 1" / "Extensions" / "autre");
  { std::ofstream f(config / "google-chrome"); }  // not a folder: skipped
  EXPECT_FALSE(coffre_extension_installee());
  // One known identifier under one profile is enough, even when the profile is not "Default". The
  // "autre" folder beside it did not count.
  fs::create_directories(config / "BraveSoftware/Brave-Browser" / "Profile 1" / "Extensions" /
                         std::string(IDENTIFIANTS_EXTENSION[1]));
  EXPECT_TRUE(coffre_extension_installee());
}

}  // namespace
}  // namespace velto::coffre::essais
