// The folder decoration with the real gio and gvfs metadata on a session bus
// (hors_connexion_decoration.sh): our custom icon set and removed, a user's own
// kept, a hung gio left behind.
#include <gtest/gtest.h>

#include <cstdlib>

#include "aide/hors_connexion/aide_decoration.hpp"
#include "services/application_par_defaut.hpp"

namespace velto::hors_connexion::essais {
namespace {

constexpr std::string_view ICONE_UTILISATEUR = "file:///usr/share/icons/mon-dossier.png";

class DecorationGio : public AvecDecoration {
 protected:
  DecorationGio() : AvecDecoration(true) {}
  void SetUp() override {
    AvecDecoration::SetUp();
    // gvfs keeps its metadata under the session's data folder: gio and the
    // daemon must read the same one, the script's.
    xdg.reset();
    ASSERT_NE(std::getenv("XDG_DATA_HOME"), nullptr) << "à lancer par tests/integration/hors_connexion_decoration.sh";
    ASSERT_TRUE(services::sortie_programme({"gio", "version"}, ATTENTE_GIO)) << "gio ne répond pas";
  }
  std::string notre_uri() const { return "file://" + (donnees / "dossier-veltosuite.png").string(); }
  void poser_icone_utilisateur(std::string_view icone) const {
    ASSERT_TRUE(services::sortie_programme({"gio", "set", local.string(), "metadata::custom-icon", std::string(icone)},
                                           ATTENTE_GIO));
    ASSERT_EQ(lire_icone_dossier(local), std::string(icone));
  }
};

TEST_F(DecorationGio, PoseeEtRetiree) {
  EXPECT_EQ(lire_icone_dossier(local), std::nullopt);
  poser_icone_dossier(donnees, local);
  EXPECT_EQ(lire_icone_dossier(local), notre_uri());
  EXPECT_EQ(directory(), nos_lignes());
  retirer_icone_dossier(local);
  EXPECT_EQ(lire_icone_dossier(local), std::nullopt);
  EXPECT_FALSE(directory());
}

TEST_F(DecorationGio, IconeDejaPosee) {
  struct Cas {
    std::string avant, apres, apres_retrait;
  } cas[] = {
      {std::string(ICONE_UTILISATEUR), std::string(ICONE_UTILISATEUR), std::string(ICONE_UTILISATEUR)},
      {"file:///ancien/dossier-veltosuite.png", notre_uri(), ""},
  };
  for (const auto& c : cas) {
    oublier_decores();
    poser_icone_utilisateur(c.avant);
    poser_icone_dossier(donnees, local);
    EXPECT_EQ(lire_icone_dossier(local), c.apres) << c.avant;
    EXPECT_EQ(directory(), nos_lignes()) << c.avant;
    retirer_icone_dossier(local);
    EXPECT_EQ(lire_icone_dossier(local).value_or(""), c.apres_retrait) << c.avant;
  }
}

TEST_F(DecorationGio, DirectoryDeLUtilisateurEtNotreIcone) {
  const std::string a_lui = "[Desktop Entry]\nIcon=folder-music\n";
  ASSERT_TRUE(ecrire_fichier_etat(local / ".directory", a_lui));
  poser_icone_dossier(donnees, local);
  EXPECT_EQ(directory(), a_lui);
  EXPECT_EQ(lire_icone_dossier(local), notre_uri());
}

TEST_F(DecorationGio, GioBloqueNArretePasLaBoucle) {
  const fs::path dossier = racine / "gio-bloque";
  fs::create_directories(dossier);
  ASSERT_TRUE(ecrire_fichier_etat(dossier / "gio", "#!/bin/sh\nexec sleep 600\n"));
  fs::permissions(dossier / "gio", fs::perms::owner_all);
  chemin.emplace("PATH", dossier.string() + ":/usr/bin:/bin");
  const auto debut = std::chrono::steady_clock::now();
  poser_icone_dossier(donnees, local);
  const auto duree = std::chrono::steady_clock::now() - debut;
  // One wait for "info", one for "set" (the margin is for a busy machine: the
  // stand-in gio would sleep ten minutes).
  EXPECT_LT(duree, 2 * ATTENTE_GIO + std::chrono::seconds(30));
  EXPECT_EQ(directory(), nos_lignes());
  EXPECT_TRUE(decore(local));
}

}  // namespace
}  // namespace velto::hors_connexion::essais
