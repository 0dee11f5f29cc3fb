#include "commun/fichiers.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <map>
#include <string>
#include <thread>
#include <vector>

namespace velto {
namespace {

class FichiersEtat : public ::testing::Test {
 protected:
  void SetUp() override {
    char modele[] = "/tmp/velto-fichiers.XXXXXX";
    ASSERT_NE(::mkdtemp(modele), nullptr);
    racine_ = modele;
    ancien_umask_ = ::umask(022);  // the usual umask: 0700 and 0600 must not come from it
  }
  void TearDown() override {
    ::umask(ancien_umask_);
    std::error_code e;
    fs::remove_all(racine_, e);
  }
  static unsigned mode(const fs::path& p) {
    struct stat st{};
    EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
    return st.st_mode & 07777;
  }
  static int plus_petit_descripteur_libre() {
    int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    ::close(fd);
    return fd;
  }
  // Every regular file under `d` (links not followed) with its content.
  static std::map<std::string, std::string> photographier(const fs::path& d) {
    std::map<std::string, std::string> r;
    for (const auto& e : fs::recursive_directory_iterator(d))
      if (e.is_regular_file() && !e.is_symlink()) r[e.path().lexically_relative(d)] = *lire_fichier(e.path());
    return r;
  }
  static void poser(const fs::path& p, std::string_view contenu) {
    ASSERT_TRUE(ecrire_fichier_etat(p, contenu));
  }
  fs::path racine_;
  mode_t ancien_umask_ = 022;
};

TEST_F(FichiersEtat, ContenuModesEtSansResteTemporaire) {
  const fs::path f = racine_ / "a" / "b" / "etat.json";
  ASSERT_TRUE(ecrire_fichier_etat(f, R"({"v":1})"));
  EXPECT_EQ(*lire_fichier(f), R"({"v":1})");
  EXPECT_EQ(mode(f), 0600u);
  EXPECT_EQ(mode(racine_ / "a"), 0700u);
  EXPECT_EQ(mode(racine_ / "a" / "b"), 0700u);
  EXPECT_FALSE(fs::exists(chemin_ecriture(f)));
  EXPECT_EQ(chemin_ecriture(f).filename(), "etat.json.ecriture");

  // Replacing: new content, still 0600, even over a file that was wider.
  ::chmod(f.c_str(), 0644);
  ASSERT_TRUE(ecrire_fichier_etat(f, ""));
  EXPECT_EQ(*lire_fichier(f), "");
  EXPECT_EQ(mode(f), 0600u);
  // A temporary file left by an interrupted earlier write is reused, not an obstacle.
  poser(racine_ / "x.json", "ancien");
  ASSERT_TRUE(ecrire_fichier_etat(chemin_ecriture(racine_ / "x.json"), "reste"));
  ASSERT_TRUE(ecrire_fichier_etat(racine_ / "x.json", "nouveau"));
  EXPECT_EQ(*lire_fichier(racine_ / "x.json"), "nouveau");
  EXPECT_FALSE(fs::exists(chemin_ecriture(racine_ / "x.json")));
}

// Each setup makes the write fail; the call must say so in French, naming
// the file asked for (never the temporary one), the files that were there
// keep their content, and no temporary file is left behind.
TEST_F(FichiersEtat, EchecLaisseLAncienFichierIntact) {
  struct Cas {
    const char* nom;
    void (*preparer)(const fs::path& dossier);
    const char* cible;
    const char* nomme;  // the path the text names, under the case's folder
    const char* raison;
  } cas[] = {
      {"le dossier parent est un fichier",
       [](const fs::path& d) { poser(d / "fichier", "je suis un fichier"); }, "fichier/etat.json", "fichier",
       "n’est pas un dossier"},
      {"le fichier temporaire est un lien vers ailleurs",
       [](const fs::path& d) {
         poser(d / "etat.json", "ancien");
         poser(d / "ailleurs", "intouchable");
         fs::create_symlink(d / "ailleurs", d / "etat.json.ecriture");
       },
       "etat.json", "etat.json", "trop de niveaux de liens symboliques"},
      {"le fichier temporaire est un dossier",
       [](const fs::path& d) {
         poser(d / "etat.json", "ancien");
         fs::create_directory(d / "etat.json.ecriture");
       },
       "etat.json", "etat.json", "est un dossier"},
      {"la cible est un dossier non vide",
       [](const fs::path& d) {
         fs::create_directory(d / "etat.json");
         poser(d / "etat.json" / "dedans", "ancien");
       },
       "etat.json", "etat.json", "est un dossier"},
  };
  const int libre_avant = plus_petit_descripteur_libre();
  int i = 0;
  for (const auto& c : cas) {
    const fs::path d = racine_ / std::to_string(i++);
    fs::create_directory(d);
    c.preparer(d);
    const auto avant = photographier(d);
    auto r = ecrire_fichier_etat(d / c.cible, "nouveau");
    ASSERT_FALSE(r) << c.nom;
    EXPECT_EQ(r.error(), (d / c.nomme).string() + " : " + c.raison) << c.nom;
    EXPECT_EQ(photographier(d), avant) << c.nom;
  }
  // No failure path kept a descriptor open.
  EXPECT_EQ(plus_petit_descripteur_libre(), libre_avant);
}

// Two parts of the program saving the same state file at the same moment: each
// save succeeds, and the file always holds one whole content, never a mix.
TEST_F(FichiersEtat, EcrituresSimultaneesDuMemeFichier) {
  const fs::path f = racine_ / "partage.json";
  constexpr int kFils = 6, kTours = 15;
  std::atomic<int> echecs{0}, melanges{0};
  std::vector<std::thread> fils;
  for (int t = 0; t < kFils; ++t) {
    fils.emplace_back([&, t] {
      const std::string contenu(256 * 1024, char('a' + t));
      for (int i = 0; i < kTours; ++i) {
        if (!ecrire_fichier_etat(f, contenu)) ++echecs;
        auto lu = lire_fichier(f);
        if (!lu || lu->size() != contenu.size() ||
            lu->find_first_not_of((*lu)[0]) != std::string::npos)
          ++melanges;
      }
    });
  }
  for (auto& t : fils) t.join();
  EXPECT_EQ(echecs.load(), 0);
  EXPECT_EQ(melanges.load(), 0);
  EXPECT_FALSE(fs::exists(chemin_ecriture(f)));
}

TEST_F(FichiersEtat, DossierPrive) {
  EXPECT_TRUE(creer_dossier_prive(racine_ / "p" / "q"));
  EXPECT_EQ(mode(racine_ / "p"), 0700u);
  EXPECT_EQ(mode(racine_ / "p" / "q"), 0700u);
  // An existing folder keeps its mode; a file in the way is an error.
  fs::create_directory(racine_ / "ouvert");
  ::chmod((racine_ / "ouvert").c_str(), 0755);
  EXPECT_TRUE(creer_dossier_prive(racine_ / "ouvert"));
  EXPECT_EQ(mode(racine_ / "ouvert"), 0755u);
  poser(racine_ / "f", "x");
  EXPECT_FALSE(creer_dossier_prive(racine_ / "f"));
  EXPECT_FALSE(creer_dossier_prive(racine_ / "f" / "sous"));
}

TEST_F(FichiersEtat, LectureEtErreurs) {
  std::string binaire(200000, '\0');
  for (std::size_t i = 0; i < binaire.size(); ++i) binaire[i] = char(i * 7);
  poser(racine_ / "b", binaire);
  EXPECT_EQ(*lire_fichier(racine_ / "b"), binaire);
  auto absent = lire_fichier(racine_ / "absent");
  ASSERT_FALSE(absent);
  EXPECT_NE(absent.error().find("absent"), std::string::npos) << absent.error();
  EXPECT_FALSE(lire_fichier(racine_));  // a folder is no file
}

TEST_F(FichiersEtat, ListeDUnDossier) {
  fs::create_directory(racine_ / "d");
  poser(racine_ / "d" / "a", "1");
  fs::create_directory(racine_ / "d" / "sous");
  fs::create_directory_symlink(racine_ / "d", racine_ / "lien");
  auto noms = lister_dossier(racine_ / "d");
  ASSERT_TRUE(noms);
  std::sort(noms->begin(), noms->end());
  EXPECT_EQ(*noms, (std::vector<std::string>{"a", "sous"}));  // never "." or ".."
  EXPECT_TRUE(lister_dossier(racine_ / "lien"));
  EXPECT_FALSE(lister_dossier(racine_ / "lien", /*suivre_lien=*/false));
  EXPECT_EQ(lister_dossier(racine_ / "absent").error(), ENOENT);
  EXPECT_EQ(lister_dossier(racine_ / "d" / "a").error(), ENOTDIR);
}

}  // namespace
}  // namespace velto
