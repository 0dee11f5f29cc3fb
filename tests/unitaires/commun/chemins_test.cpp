/*
 * Checks how the application's data, configuration and cache folders, the home folder and the
 * user's own folders are derived from environment variables, the account database and
 * user-dirs.dirs. Each test sets its variables first, then calls the path functions, whose answers
 * depend on that process-wide environment. Expected paths are written out in full, so a change in
 * the folder name or in a fallback shows up here.
 */
#include "commun/chemins.hpp"

#include <pwd.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>

#include "aide/aide_commune.hpp"

namespace velto {
namespace {

using essais::Variable;

TEST(Chemins, XdgOuRepliSurHome) {
  struct Cas {
    const char* nom;
    std::optional<std::string> xdg;
    const char *donnees, *configuration, *cache;
  } cas[] = {
      {"XDG absent", std::nullopt, "/home/essai/.local/share/fr.veltosuite.desktop",
       "/home/essai/.config/fr.veltosuite.desktop", "/home/essai/.cache/fr.veltosuite.desktop"},
      {"XDG vide", "", "/home/essai/.local/share/fr.veltosuite.desktop",
       "/home/essai/.config/fr.veltosuite.desktop", "/home/essai/.cache/fr.veltosuite.desktop"},
      {"XDG relatif ignore", "relatif/xdg", "/home/essai/.local/share/fr.veltosuite.desktop",
       "/home/essai/.config/fr.veltosuite.desktop", "/home/essai/.cache/fr.veltosuite.desktop"},
      {"XDG absolu", "/xdg", "/xdg/fr.veltosuite.desktop", "/xdg/fr.veltosuite.desktop",
       "/xdg/fr.veltosuite.desktop"},
  };
  Variable home("HOME", "/home/essai");
  for (const auto& c : cas) {
    // One value goes to all three variables, so a row covers the three folders at once. Only an
    // absolute value replaces the base: "/xdg" gives "/xdg/fr.veltosuite.desktop", while
    // "relatif/xdg" falls back under HOME.
    Variable d("XDG_DATA_HOME", c.xdg), f("XDG_CONFIG_HOME", c.xdg), k("XDG_CACHE_HOME", c.xdg);
    EXPECT_EQ(dossier_donnees()->native(), c.donnees) << c.nom;
    EXPECT_EQ(dossier_configuration()->native(), c.configuration) << c.nom;
    EXPECT_EQ(dossier_cache()->native(), c.cache) << c.nom;
  }
  // Each variable is read for its own folder only.
  Variable d("XDG_DATA_HOME", "/donnees"), f("XDG_CONFIG_HOME", std::nullopt), k("XDG_CACHE_HOME", "/cache");
  EXPECT_EQ(dossier_donnees()->native(), "/donnees/fr.veltosuite.desktop");
  EXPECT_EQ(dossier_configuration()->native(), "/home/essai/.config/fr.veltosuite.desktop");
  EXPECT_EQ(dossier_cache()->native(), "/cache/fr.veltosuite.desktop");
}

TEST(Chemins, HomeVideRepliSurLaBaseDesComptes) {
  Variable home("HOME", "");
  Variable d("XDG_DATA_HOME", std::nullopt);
  const passwd* pw = ::getpwuid(::getuid());
  // Stops here if the account has no entry, since the next lines read pw_dir.
  ASSERT_NE(pw, nullptr);
  EXPECT_EQ(dossier_personnel()->native(), pw->pw_dir);
  EXPECT_EQ(dossier_donnees()->native(), std::string(pw->pw_dir) + "/.local/share/fr.veltosuite.desktop");
}


TEST(Chemins, DossiersUtilisateurSelonUserDirs) {
  char modele[] = "/tmp/velto-user-dirs-XXXXXX";
  std::string config = ::mkdtemp(modele);
  Variable home("HOME", "/home/essai"), xdg("XDG_CONFIG_HOME", config);
  // The outer result succeeds and the inner optional is empty: a missing configuration file is not
  // an error.
  EXPECT_EQ(*dossier_utilisateur("DOWNLOAD"), std::nullopt);  // no file
  // The temporary stream is destroyed at the end of this statement, which flushes and closes the
  // file before the lookups read it.
  std::ofstream(config + "/user-dirs.dirs") << "# écrit par xdg-user-dirs-update\n"
                                               "XDG_DESKTOP_DIR=\"$HOME/Bureau\"\n"
                                               "XDG_DOWNLOAD_DIR=\"/srv/Téléchargements\"\n"
                                               "XDG_PUBLICSHARE_DIR=\"$HOME\"\n"
                                               "XDG_MUSIC_DIR=\"relatif\"\n"
                                               "XDG_DOCUMENTS_DIR=\"$HOME/Documents\"\n"
                                               "XDG_DOCUMENTS_DIR=\"$HOME/Docs\"\n";
  // PUBLICSHARE is empty because its entry is the home folder itself, MUSIC because its path is
  // relative. The later of the two DOCUMENTS lines wins, and DESK must not match as a prefix of
  // DESKTOP.
  const std::pair<const char*, std::optional<std::string>> cas[] = {
      {"DESKTOP", "/home/essai/Bureau"}, {"DOWNLOAD", "/srv/Téléchargements"}, {"PUBLICSHARE", std::nullopt},
      {"MUSIC", std::nullopt},           {"DOCUMENTS", "/home/essai/Docs"},     {"VIDEOS", std::nullopt},
      {"DESK", std::nullopt},
  };
  for (const auto& [cle, attendu] : cas) {
    auto r = dossier_utilisateur(cle);
    ASSERT_TRUE(r) << cle;
    EXPECT_EQ(r->has_value() ? std::optional((*r)->string()) : std::nullopt, attendu) << cle;
  }
  std::filesystem::remove_all(config);
}

}  // namespace
}  // namespace velto
