// Folders reached from a pair's root without links, and the rename that never
// replaces where the file system cannot be asked to refuse.
#include <fcntl.h>

#include <gtest/gtest.h>

#include "aide/hors_connexion/aide_local.hpp"

namespace velto::hors_connexion {
namespace {

using namespace essais;

TEST(SousRacine, OuvrirUnDossierDeLaPaire) {
  DossierTemporaire t, dehors;
  ecrire(t / "vrai/a/f", "f");
  fs::create_directory_symlink(dehors.chemin(), t / "vrai/lien");
  // This link makes the second row open the same folder as the first, but through a linked root,
  // while "lien" is a link met below the root and must give ELOOP.
  fs::create_directory_symlink(t / "vrai", t / "racine-lien");
  struct Cas {
    std::string racine, relatif;
    bool creer;
    int erreur;
  } cas[] = {
      {"vrai", "a", false, 0},
      {"racine-lien", "a", false, 0},  // the root itself may be a link
      {"vrai", "lien", false, ELOOP},
      {"vrai", "lien/x", true, ELOOP},
      {"vrai", "a/f", false, ENOTDIR},
      {"vrai", "neuf/sous", false, ENOENT},
      {"vrai", "neuf/sous", true, 0},
      {"vrai", "../../a", false, 0},  // ".." is dropped, never followed
  };
  // The rows share one tree and run in order: "neuf/sous" must be tried without creation first,
  // since the next row makes it.
  for (const auto& c : cas) {
    auto fd = ouvrir_dossier_de_paire(t / c.racine, c.relatif, c.creer);
    EXPECT_EQ(fd ? 0 : fd.error(), c.erreur) << c.racine << " " << c.relatif;
  }
  EXPECT_TRUE(fs::is_directory(t / "vrai/neuf/sous"));
  // Had "lien/x" been followed with creation allowed, the folder x would have appeared here.
  EXPECT_TRUE(fs::is_empty(dehors.chemin()));
}

TEST(SousRacine, RepliQuandLeDrapeauEstRefuse) {
  struct Cas {
    const char* quoi;
    bool dossier, pris;
  } cas[] = {
      {"fichier vers un nom libre", false, false},
      {"fichier vers un nom pris", false, true},
      {"dossier vers un nom libre", true, false},
      {"dossier vers un nom pris", true, true},
  };
  for (const auto& c : cas) {
    DossierTemporaire t;
    if (c.dossier)
      ecrire(t / "source/dans", "s");
    else
      ecrire(t / "source", "s");
    if (c.pris) ecrire(t / "cible", "à garder");
    // The whole tree is compared before and after, so a refusal that had already moved the source
    // or touched the target would show.
    const auto avant = arbre(t.chemin());
    // One descriptor serves as parent for both names, so "source" and "cible" are resolved inside
    // the temporary folder.
    Descripteur d(::open(t.chemin().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    const int e = renommer_sans_remplacer_par_repli(d.get(), "source", d.get(), "cible");
    if (c.pris) {
      EXPECT_EQ(e, EEXIST) << c.quoi;
      EXPECT_EQ(arbre(t.chemin()), avant) << c.quoi;
    } else {
      EXPECT_EQ(e, 0) << c.quoi;
      EXPECT_FALSE(fs::exists(t / "source")) << c.quoi;
      EXPECT_EQ(lire_fichier(t / (c.dossier ? "cible/dans" : "cible")), "s") << c.quoi;
    }
  }
}

}  // namespace
}  // namespace velto::hors_connexion
