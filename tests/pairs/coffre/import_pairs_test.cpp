// The move of the imported password list to the trash by the real gio
// (tests/integration/coffre_presse_papiers.sh).
#include <gtest/gtest.h>

#include <optional>

#include "aide/coffre/aide_coffre.hpp"
#include "aide/coffre/aide_import.hpp"
#include "coffre/import.hpp"

namespace velto::coffre::essais {
namespace {

// With the real gio and the case's own XDG_DATA_HOME (run by
// tests/integration/coffre_presse_papiers.sh). gio uses that trash only for a
// file on the file system of HOME, so HOME is the case's folder too: the
// imported file is in it wherever the temporary folders are mounted.
class ImportCorbeilleGio : public ImportCoffre {
 protected:
  void SetUp() override {
    ImportCoffre::SetUp();
    maison.emplace("HOME", racine.string());
  }
  void TearDown() override {
    maison.reset();
    ImportCoffre::TearDown();
  }
  std::optional<velto::essais::Variable> maison;
};

TEST_F(ImportCorbeilleGio, GioDeplaceLeFichierImporte) {
  const fs::path p = fichier("mots de passe.csv", "url,password\nsite.fr,s1\n");
  choisir(std::optional(std::vector<std::string>{p.string()}));
  ASSERT_TRUE(coffre_importer());
  ASSERT_TRUE(coffre_import_a_la_corbeille()) << "gio trash";
  EXPECT_FALSE(fs::exists(p));
  EXPECT_TRUE(fs::exists(racine / "donnees" / "Trash" / "files" / "mots de passe.csv"));
  EXPECT_EQ(coffre_import_a_la_corbeille().error(), TEXTE_RIEN_A_JETER);

  // A failed move empties the last import all the same.
  const fs::path q = fichier("autre.csv", "url,password\n");
  choisir(std::optional(std::vector<std::string>{q.string()}));
  ASSERT_TRUE(coffre_importer());
  fs::remove(q);
  EXPECT_EQ(coffre_import_a_la_corbeille().error(), TEXTE_CORBEILLE_ECHEC);
  EXPECT_EQ(coffre_import_a_la_corbeille().error(), TEXTE_RIEN_A_JETER);
}

}  // namespace
}  // namespace velto::coffre::essais
