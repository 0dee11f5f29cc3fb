// Start at login, window state and system information.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include <fmt/format.h>

#include "commun/fichiers.hpp"
#include "shell/demarrage_session.hpp"
#include "shell/etat_fenetre.hpp"
#include "shell/systeme.hpp"

#include "aide/aide_commune.hpp"

namespace velto::shell {
namespace {

namespace fs = std::filesystem;

// A private XDG configuration folder for the test.
class PluginBureau : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps parallel runs apart. The folder is emptied first because an interrupted
    // run with the same id may have left files behind.
    dossier_ = fs::temp_directory_path() / fmt::format("velto-bureau-{}", ::getpid());
    fs::remove_all(dossier_);
    fs::create_directories(dossier_);
    configuration_.emplace("XDG_CONFIG_HOME", dossier_.string());
  }
  void TearDown() override {
    // The guard on the variable ends before the folder it points to is removed.
    configuration_.reset();
    ::unsetenv("APPIMAGE");
    fs::remove_all(dossier_);
  }
  fs::path dossier_;
  // Optional so that SetUp can create it once the folder exists and TearDown can end it at a
  // chosen moment.
  std::optional<essais::Variable> configuration_;
};

// Reads an Exec value back into its arguments, the way a session does.
std::vector<std::string> arguments_exec(std::string_view valeur) {
  // Two passes, in this order: the value level first, the quoting second. Four backslashes in the
  // value become two here and a single one in the argument.
  std::string v;  // undo the value-level escapes
  for (std::size_t i = 0; i < valeur.size(); ++i) {
    if (valeur[i] == '\\' && i + 1 < valeur.size() && valeur[i + 1] == '\\') ++i;
    // A doubled percent sign is a literal one in an Exec value; a lone one would introduce a field
    // code.
    if (valeur[i] == '%' && i + 1 < valeur.size() && valeur[i + 1] == '%') ++i;
    v += valeur[i];
  }
  std::vector<std::string> args;
  std::string courant;
  bool guillemets = false, dans_arg = false;
  for (std::size_t i = 0; i < v.size(); ++i) {
    char c = v[i];
    if (guillemets) {
      // Between quotes a backslash makes the next character literal, so an escaped quote does not
      // close the argument. A backslash at the very end has nothing to escape and is kept.
      if (c == '\\' && i + 1 < v.size()) {
        courant += v[++i];
      } else if (c == '"') {
        guillemets = false;
      } else {
        courant += c;
      }
    } else if (c == '"') {
      // Marks the argument as started even if nothing follows, so that an empty pair of quotes
      // still yields an empty argument.
      guillemets = dans_arg = true;
    } else if (c == ' ') {
      // Several spaces in a row give no empty arguments, since nothing has been started between
      // them.
      if (dans_arg) args.push_back(courant);
      courant.clear();
      dans_arg = false;
    } else {
      courant += c;
      dans_arg = true;
    }
  }
  // The last argument has no space after it to push it.
  if (dans_arg) args.push_back(courant);
  return args;
}

TEST(PluginDemarrageSession, LigneExecSurvitAuxCaracteresSpeciaux) {
  // After a plain path come ones with a space, a quote, a dollar sign, backquotes, a backslash and
  // a percent sign. Each must come back unchanged, as one argument followed by the option.
  for (std::string chemin : {"/opt/VeltoSuite/veltosuite", "/home/a b/Velto Suite.AppImage", "/tmp/x\"y$HOME`id`\\z",
                             "/tmp/100%/v"}) {
    auto exec = ligne_exec(chemin);
    ASSERT_TRUE(exec) << chemin;
    EXPECT_EQ(arguments_exec(*exec), (std::vector<std::string>{chemin, "--minimise"})) << *exec;
  }
  // A line break would end the Exec key and let the rest of the path be read as a new key, so the
  // path is refused and not escaped.
  EXPECT_FALSE(ligne_exec("/tmp/a\nExec=evil"));
}

TEST_F(PluginBureau, DemarrageSessionActiverDesactiver) {
  // The entry must launch the image named by APPIMAGE; the space in its name puts the quoting to
  // use.
  auto appimage = dossier_ / "Velto Suite.AppImage";
  ::setenv("APPIMAGE", appimage.c_str(), 1);
  EXPECT_EQ(demarrage_session_actif(), false);
  ASSERT_TRUE(activer_demarrage_session());
  EXPECT_EQ(demarrage_session_actif(), true);
  auto entree = dossier_ / "autostart" / "VeltoSuite.desktop";
  auto texte = lire_fichier(entree);
  ASSERT_TRUE(texte);
  EXPECT_TRUE(texte->starts_with("[Desktop Entry]\n"));
  // Including the line break finds the key at the start of a line. The value then begins 6
  // characters further, past "\nExec=", and the search for its end starts at debut + 1 so as not
  // to find the same line break again.
  auto debut = texte->find("\nExec=");
  ASSERT_NE(debut, std::string::npos);
  auto fin = texte->find('\n', debut + 1);
  EXPECT_EQ(arguments_exec(texte->substr(debut + 6, fin - debut - 6)),
            (std::vector<std::string>{appimage.string(), "--minimise"}));
  ASSERT_TRUE(desactiver_demarrage_session());
  EXPECT_EQ(demarrage_session_actif(), false);
  EXPECT_TRUE(desactiver_demarrage_session());  // already off
}

// A failure to write or remove the entry says what failed, in French.
TEST_F(PluginBureau, DemarrageSessionEchecsNommes) {
  ::setenv("APPIMAGE", (dossier_ / "VeltoSuite.AppImage").c_str(), 1);
  // A plain file takes the folder's name, so the failure does not depend on the rights of the user
  // running the test.
  ASSERT_TRUE(ecrire_fichier_etat(dossier_ / "autostart", "un fichier à la place du dossier"));
  auto r = activer_demarrage_session();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), fmt::format("Le démarrage avec la session n’a pas pu être activé : {} : n’est pas un dossier",
                                   (dossier_ / "autostart").string()));

  // The file from the first half must go, or the folders below could not be created.
  fs::remove(dossier_ / "autostart");
  const auto entree = dossier_ / "autostart" / "VeltoSuite.desktop";
  // The inner folder makes the entry a non-empty directory, which a simple removal cannot delete
  // either; an empty one could be removed without error.
  fs::create_directories(entree / "dedans");
  r = desactiver_demarrage_session();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(),
            fmt::format("Le démarrage avec la session n’a pas pu être désactivé : {} : est un dossier", entree.string()));
}

TEST_F(PluginBureau, EtatFenetreSurvitAuRedemarrage) {
  // The two records differ in all fields but visible, so mixing up the labels would show. The
  // negative x covers a window partly beyond the left edge.
  EtatFenetre principale{1200, 800, 40, 30, false, true, false, false};
  EtatFenetre autre{500, 400, -10, 0, true, true, true, true};
  ASSERT_TRUE(enregistrer_etat_fenetre("main", principale));
  ASSERT_TRUE(enregistrer_etat_fenetre("veltodocs-1", autre));
  auto fichier = dossier_ / "fr.veltosuite.desktop" / ".window-state.json";
  struct stat st{};
  ASSERT_EQ(::stat(fichier.c_str(), &st), 0);
  // The mask drops the file type and keeps the permissions: reading and writing for the owner
  // alone.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // A later run reads back both, each with its six aspects.
  EXPECT_EQ(etat_enregistre("main"), principale);
  EXPECT_EQ(etat_enregistre("veltodocs-1"), autre);
  // Both records say visible, yet the restore shows the secondary window again and not "main".
  EXPECT_FALSE(afficher_a_la_restauration("main", principale));
  EXPECT_TRUE(afficher_a_la_restauration("veltodocs-1", autre));

  // A damaged entry is left out; the others stay.
  ASSERT_TRUE(ecrire_fichier_etat(fichier, R"({"main":{"largeur":-1},"b":)"
                                           R"({"largeur":10,"hauteur":10,"x":0,"y":0,"maximisee":false,)"
                                           R"("visible":false,"decorations":true,"plein_ecran":false}})"));
  auto etats = lire_etats_fenetres(fichier);
  EXPECT_FALSE(etats.contains("main"));
  EXPECT_TRUE(etats.contains("b"));
  // Text that cannot be parsed at all gives an empty set of states, not an error.
  ASSERT_TRUE(ecrire_fichier_etat(fichier, "pas du json"));
  EXPECT_TRUE(lire_etats_fenetres(fichier).empty());
}

TEST(PluginSysteme, Langue) {
  struct Cas {
    std::string_view entree, attendu;
  };
  // The encoding and the "@" modifier are dropped and "_" becomes "-". "C" and "POSIX" name no
  // language, so the result is empty.
  for (auto [e, a] : {Cas{"fr_FR.UTF-8", "fr-FR"}, {"de_DE@euro", "de-DE"}, {"C", ""}, {"POSIX", ""}, {"en", "en"}})
    EXPECT_EQ(langue_depuis_locale(e), a) << e;
  auto i = infos_systeme();
  EXPECT_FALSE(i.architecture.empty());
  EXPECT_EQ(i.famille, "unix");
  EXPECT_EQ(i.plateforme, "linux");
}

}  // namespace
}  // namespace velto::shell

#include "shell/processus.hpp"

namespace velto::shell {
namespace {

TEST(PluginProcessus, RedemarrageRelanceLImageAvecLesMemesArguments) {
  auto args = arguments_du_processus();
  ASSERT_FALSE(args.empty());
  ::setenv("APPIMAGE", "/opt/VeltoSuite.AppImage", 1);
  // With APPIMAGE set, the restart goes through the image; without it, through the target of
  // /proc/self/exe, which is an absolute path whatever argv[0] held.
  auto avec_image = commande_redemarrage();
  ::unsetenv("APPIMAGE");
  auto sans_image = commande_redemarrage();
  ASSERT_EQ(avec_image.size(), args.size());
  EXPECT_EQ(avec_image[0], "/opt/VeltoSuite.AppImage");
  EXPECT_EQ(sans_image[0], fs::read_symlink("/proc/self/exe").string());
  // Starts at 1 because the first element is the program, replaced by the path checked above; the
  // arguments after it pass unchanged.
  for (std::size_t i = 1; i < args.size(); ++i) {
    EXPECT_EQ(avec_image[i], args[i]);
    EXPECT_EQ(sans_image[i], args[i]);
  }
}

}  // namespace
}  // namespace velto::shell
