/*
 * Checks how a file extension leads to the display name of the application that opens it, using
 * real files and processes. The fixture points the XDG variables into a temporary folder, where
 * tests write desktop entries and, if needed, a shell script that stands in for xdg-mime.
 * logiciel_pour then goes from the extension to a desktop file name and on to the name in that
 * entry, while the reading of entries and the folder order are also tested directly. The
 * environment belongs to the whole process, so these tests must not run in parallel threads.
 */
#include "services/application_par_defaut.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <list>

#include "aide/aide_commune.hpp"
#include "aide/services/aide.hpp"

namespace velto::services {
namespace {

using essais::DossierTemporaire;
using essais::ecrire;
namespace fs = std::filesystem;

// A private environment: temporary XDG folders and, when given, a fake
// xdg-mime first on the search path.
class ServicesApplication : public ::testing::Test {
 protected:
  void SetUp() override {
    // The variables changed by the tests are listed here and captured before the first change; a
    // test that alters another one must add it.
    for (const char* n :
         {"XDG_DATA_HOME", "XDG_DATA_DIRS", "XDG_CONFIG_HOME", "XDG_CONFIG_DIRS", "XDG_CURRENT_DESKTOP", "PATH", "HOME"})
      gardees_.emplace_back(n);
    ::setenv("HOME", (t / "maison").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (t / "donnees").c_str(), 1);
    ::setenv("XDG_DATA_DIRS", ((t / "sys1").string() + "::" + (t / "sys2").string()).c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (t / "config").c_str(), 1);
    ::setenv("XDG_CONFIG_DIRS", (t / "config-sys").c_str(), 1);
    ::unsetenv("XDG_CURRENT_DESKTOP");
  }
  void TearDown() override { gardees_.clear(); }
  // A fake xdg-mime that prints `sortie` (after `attente` seconds) and logs its calls.
  void faux_xdg_mime(const std::string& sortie, int attente = 0) {
    // The script appends its arguments to `appels`, one line per call, which lets a test see
    // whether it was started. `sortie` sits between single quotes and so must not contain one;
    // '%s' prints it unchanged, with no newline added.
    ecrire(t / "bin/xdg-mime", "#!/bin/sh\necho \"$@\" >> '" + (t / "appels").string() + "'\nsleep " +
                                   std::to_string(attente) + "\nprintf '%s' '" + sortie + "'\n");
    ::chmod((t / "bin/xdg-mime").c_str(), 0755);
    ::setenv("PATH", ((t / "bin").string() + ":/usr/bin:/bin").c_str(), 1);
  }
  void entree(const fs::path& donnees, const std::string& fichier, const std::string& texte) {
    ecrire(donnees / "applications" / fichier, texte);
  }
  DossierTemporaire t;
  // A list builds each element in place and never moves it, unlike a vector that grows.
  std::list<essais::Variable> gardees_;
};

TEST_F(ServicesApplication, VraiXdgMimeEtNomFrancais) {
  // This test needs the real xdg-mime, so it is skipped where the tool is not installed.
  if (::system("command -v xdg-mime >/dev/null 2>&1") != 0) GTEST_SKIP() << "xdg-utils absent";
  ecrire(t / "config/mimeapps.list",
         "[Default Applications]\n"
         "application/vnd.openxmlformats-officedocument.wordprocessingml.document=traitement.desktop\n"
         "text/plain=notes.desktop\n");
  entree(t / "donnees", "traitement.desktop",
         "[Desktop Entry]\nType=Application\nName=Word Processor\nName[de]=Textverarbeitung\n"
         "Name[fr]=Traitement de texte\nExec=true\n");
  // XDG_DATA_DIRS is "sys1::sys2" here, so finding this entry also shows that the empty item in
  // the middle does not end the search.
  entree(t / "sys2", "notes.desktop", "[Desktop Entry]\nType=Application\nName=Notes\nExec=true\n");
  EXPECT_EQ(logiciel_pour("docx"), "Traitement de texte");
  EXPECT_EQ(logiciel_pour("..DOCX"), "Traitement de texte");
  EXPECT_EQ(logiciel_pour("txt"), "Notes");
  EXPECT_EQ(logiciel_pour("pdf"), std::nullopt);
  auto r = commande_logiciel_pour({.nom = "logiciel_pour", .charge = Json{{"extension", ".docx"}}});
  ASSERT_TRUE(r);
  EXPECT_EQ(std::get<Json>(*r), Json("Traitement de texte"));
}

TEST_F(ServicesApplication, ExtensionsNormaliseesEtHorsTableSansProcessus) {
  faux_xdg_mime("lecteur.desktop");
  entree(t / "sys1", "lecteur.desktop", "[Desktop Entry]\nName=Lecteur\n");
  // Leading dots and letter case are dropped before the lookup, so all four spellings reach the
  // same MIME type.
  for (std::string e : {"docx", "DOCX", ".docx", "..docx"}) EXPECT_EQ(logiciel_pour(e), "Lecteur") << e;
  auto lignes = [&] {
    auto c = std::string();
    if (auto f = std::fopen((t / "appels").c_str(), "re")) {
      char b[256];
      while (std::fgets(b, sizeof b, f)) c += b;
      std::fclose(f);
    }
    return c;
  };
  const std::string avant = lignes();
  // Position 0 means the log opens with this exact query, arguments included.
  EXPECT_EQ(avant.find("query default application/vnd.openxmlformats-officedocument.wordprocessingml.document\n"), 0u);
  // The extension is looked up whole: "tar.gz" is not cut down to its last part and the trailing
  // space in "docx " is not trimmed.
  for (std::string e : {"tar.gz", "docx ", "", "...", "jpg", "dé"}) EXPECT_EQ(logiciel_pour(e), std::nullopt) << e;
  EXPECT_EQ(lignes(), avant);  // none of these started xdg-mime
}

TEST_F(ServicesApplication, ReponsesInattenduesEtAttenteBornee) {
  entree(t / "sys1", "a.desktop", "[Desktop Entry]\nName=A\n");
  // a.desktop does exist in sys1, so the empty result comes from refusing the answer itself: it is
  // blank, holds a path, or does not end in ".desktop".
  for (std::string sortie : {"", "../a.desktop", "a.desktop.bak", "a"}) {
    faux_xdg_mime(sortie);
    EXPECT_EQ(logiciel_pour("odt"), std::nullopt) << sortie;
  }
  faux_xdg_mime("  a.desktop\n ");
  EXPECT_EQ(logiciel_pour("odt"), "A");
  // The script would sleep for 30 seconds; the call must give up after ATTENTE_XDG_MIME, with two
  // seconds of margin for a slow machine.
  faux_xdg_mime("a.desktop", 30);
  auto debut = std::chrono::steady_clock::now();
  EXPECT_EQ(logiciel_pour("odt"), std::nullopt);
  EXPECT_LT(std::chrono::steady_clock::now() - debut, ATTENTE_XDG_MIME + std::chrono::seconds(2));
  ::setenv("PATH", (t / "vide").c_str(), 1);
  EXPECT_EQ(logiciel_pour("odt"), std::nullopt);
}

TEST_F(ServicesApplication, LectureDesEntrees) {
  struct Cas {
    std::string texte;
    std::optional<std::string> nom;
  };
  // A French name beats the plain one in either order, and among equals the first wins: "Premier"
  // before "Second", "Un" before "Deux". Only keys inside [Desktop Entry] count, and "Name =" with
  // a space is not recognised. An empty Name[fr] gives no name instead of falling back to "Repli".
  // Escapes such as \s stay as written, and one invalid UTF-8 byte, even in Comment, rejects the
  // whole file.
  for (const auto& c : std::vector<Cas>{
           {"[Desktop Entry]\nName[fr]=Fr\nName=En\n", "Fr"},
           {"[Desktop Entry]\nName=En\nName[fr]=Fr\n", "Fr"},
           {"[Desktop Entry]\r\nName[fr_FR]=Premier\r\nName[fr]=Second\r\n", "Premier"},
           {"[Desktop Entry]\nName=Un\nName=Deux\n", "Un"},
           {"[Desktop Action x]\nName=Action\n[Desktop Entry]\nName=Vrai\n", "Vrai"},
           {"[Autre]\nName=Non\n", std::nullopt},
           {"Name=Hors section\n", std::nullopt},
           {"[Desktop Entry]\nName = Espace\n", std::nullopt},
           {"[Desktop Entry]\n   Name=  Rogné  \n", "Rogné"},
           {"[Desktop Entry]\nName=\n", std::nullopt},
           {"[Desktop Entry]\nName[fr]=\nName=Repli\n", std::nullopt},
           {"[Desktop Entry]\nName[es]=Es\nName=Simple\\sNom\n", "Simple\\sNom"},
           {"[Desktop Entry]\nName=Caf\xe9\n", std::nullopt},
           {"[Desktop Entry]\nName=Bon\nComment=\xff\n", std::nullopt},
       }) {
    entree(t / "l", "x.desktop", c.texte);
    EXPECT_EQ(lire_nom_desktop(t / "l", "x.desktop"), c.nom) << c.texte;
  }
  EXPECT_EQ(lire_nom_desktop(t / "l", "absent.desktop"), std::nullopt);
}

TEST_F(ServicesApplication, OrdreDesDossiers) {
  entree(t / "donnees", "m.desktop", "[Desktop Entry]\nName=Utilisateur\n");
  entree(t / "sys1", "m.desktop", "[Desktop Entry]\nName=Systeme\n");
  entree(t / "sys2", "n.desktop", "[Desktop Entry]\nName=Second\n");
  // An entry without a name does not stop the search: the one in sys2 is used.
  entree(t / "sys1", "vide.desktop", "[Desktop Entry]\n");
  entree(t / "sys2", "vide.desktop", "[Desktop Entry]\nName=Plus loin\n");
  EXPECT_EQ(chercher_fichier_desktop("m.desktop"), "Utilisateur");
  EXPECT_EQ(chercher_fichier_desktop("n.desktop"), "Second");
  EXPECT_EQ(chercher_fichier_desktop("vide.desktop"), "Plus loin");
  // The same goes for an unreadable entry in the user's folder, which gives way to the valid one
  // in sys1.
  entree(t / "donnees", "latin1.desktop", "[Desktop Entry]\nName=Caf\xe9\n");
  entree(t / "sys1", "latin1.desktop", "[Desktop Entry]\nName=Café\n");
  EXPECT_EQ(chercher_fichier_desktop("latin1.desktop"), "Café");

  ::unsetenv("XDG_DATA_HOME");
  ::setenv("XDG_DATA_DIRS", "", 1);
  EXPECT_EQ(dossiers_de_donnees(), (std::vector<fs::path>{t / "maison/.local/share", "/usr/local/share",
                                                          "/usr/share", "/var/lib/flatpak/exports/share"}));
  ::setenv("XDG_DATA_HOME", "relatif", 1);
  ::setenv("XDG_DATA_DIRS", "/a:\xff", 1);
  // A relative XDG_DATA_HOME is treated as if it were unset.
  EXPECT_EQ(dossiers_de_donnees()[0], t / "maison/.local/share");
  // One invalid item discards the whole list: "/a" is not kept, and the default folders take its
  // place.
  EXPECT_EQ(dossiers_de_donnees()[1], "/usr/local/share");
}

}  // namespace
}  // namespace velto::services
