// The password-list import: the CSV reader's cells, the header's columns,
// the matching of rows with the vault's entries, the file from the chooser
// and its refusals.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>

#include "aide/coffre/aide_coffre.hpp"
#include "aide/coffre/aide_import.hpp"
#include "coffre/entrees.hpp"
#include "coffre/import.hpp"
#include "commun/fichiers.hpp"
#include "socle/dialogues.hpp"

namespace velto::coffre::essais {
namespace {

using Lignes = std::vector<std::vector<std::string>>;

// A quote opens a quoted cell only at the start of the cell, so a"b" keeps its quotes. Text after
// the closing quote is joined on ("a"b gives ab), and a quoted cell left open runs to the end of
// the text, line feed included.
TEST(LireCsv, Cellules) {
  // A final line end closes the last row without starting another: two bare line feeds give two
  // rows of one empty cell, an empty text gives no row.
  const std::pair<const char*, Lignes> cas[] = {
      {"a,b\nc,d", {{"a", "b"}, {"c", "d"}}},
      {"a,b\r\nc,d\r\n", {{"a", "b"}, {"c", "d"}}},
      {"\"ligne\nsuite\",\"dit \"\"oui\"\"\"", {{"ligne\nsuite", "dit \"oui\""}}},
      {"\"a,b\",\"\"", {{"a,b", ""}}},
      {"a\"b\",c", {{"a\"b\"", "c"}}},
      {"\"a\"b,c", {{"ab", "c"}}},
      {"\"x\"\"\n", {{"x\"\n"}}},
      {"\"a\r\nb\"", {{"a\r\nb"}}},
      {"a,", {{"a", ""}}},
      {"\n\n", {{""}, {""}}},
      {"", {}},
  };
  for (const auto& [texte, attendu] : cas) EXPECT_EQ(lire_csv(texte), attendu) << texte;
}

TEST_F(ImportCoffre, EnteteSansColonneMotDePasse) {
  const std::string avant = octets();
  // Semicolons do not split, so the first header is a single cell that names no column; in the
  // second, pass is not taken for a password column.
  for (const char* texte : {"\xEF\xBB\xBFurl;username;password\nexample.com;a;b\n", "url,pass\na.fr,x\n"})
    EXPECT_EQ(importer(texte).error(), TEXTE_IMPORT_SANS_MOT_DE_PASSE) << texte;
  for (const char* texte : {"", " , \n\t\n"}) EXPECT_EQ(importer(texte).error(), TEXTE_IMPORT_VIDE) << texte;
  EXPECT_EQ(octets(), avant);
}

TEST_F(ImportCoffre, LignesRapprocheesDesEntrees) {
  // Header names match whatever their case, order or surrounding spaces. Banque has no url and
  // takes its name as site; the last three rows are skipped for want of a password, a site, then a
  // password again.
  const auto r = importer(
      "\xEF\xBB\xBFname,url, Password ,USERNAME,notes\n"
      "Banque,,\"  \",,  code 12 \n"
      "x,https://www.example.com/login,ancien, Bob \n"
      "x,http://example.com,autre,BOB\n"
      "x,a.fr,p1,anne\n"
      "x,A.fr,p1,Anne\n"
      "x,a.fr,p2,ANNE\n"
      "x,https://banque.fr,neuf,\n"
      "x,vide.fr,,moi\n"
      ",,sans-site,moi\n"
      "court.fr\n");
  ASSERT_TRUE(r) << r.error();
  // Added: Banque, a.fr for anne, banque.fr. Identical: Bob on example.com, Anne on A.fr.
  // Different: BOB with autre, ANNE with p2. Rows are thus also matched with entries added earlier
  // in the same import, and neither site nor login minds case.
  EXPECT_EQ(*r, (ComptesImport{3, 2, 2, 3}));
  const Contenu c = lire();
  ASSERT_EQ(c.entrees.size(), 5u);
  // A differing password is counted, not written: the row with autre left this entry as it was.
  EXPECT_EQ(c.entrees[0].mot_de_passe, "ancien");
  // A deleted entry matches nothing.
  EXPECT_EQ(c.entrees[4].site, "https://banque.fr");
  const Entree& banque = c.entrees[2];
  // The note is trimmed but the password is not, since spaces can belong to it.
  EXPECT_EQ(std::tie(banque.site, banque.identifiant, banque.mot_de_passe, banque.note),
            std::make_tuple("Banque", "", "  ", "code 12"));
  EXPECT_EQ(std::tie(c.entrees[3].site, c.entrees[3].identifiant, c.entrees[3].mot_de_passe),
            std::make_tuple("a.fr", "anne", "p1"));
}

TEST_F(ImportCoffre, EnteteSeulEcritLeCoffre) {
  const std::string avant = octets();
  // Without any row the vault is still saved: its bytes change, and those from before the import
  // become the .precedent file.
  EXPECT_EQ(importer("url,password\n").value(), ComptesImport{});
  EXPECT_NE(octets(), avant);
  EXPECT_EQ(lire_fichier(dossier / (id_coffre(ALICE) + ".precedent")).value(), avant);
}

TEST_F(ImportCoffre, CommandeDuFichierChoisi) {
  const fs::path p = fichier("export.csv", "url,username,password\nsite.fr,moi,s1\nautre.fr,moi,s2\n");
  choisir(std::optional(std::vector<std::string>{p.string()}));
  auto r = coffre_importer();
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(ecrire_json(*r), R"({"fichier":"export.csv","ajoutes":2,"identiques":0,"differents":0,"ignores":0})");
  EXPECT_EQ(options.titre, TITRE_CHOIX_IMPORT);
  ASSERT_EQ(options.filtres.size(), 1u);
  EXPECT_EQ(options.filtres[0].nom, FILTRE_IMPORT);
  EXPECT_EQ(options.filtres[0].extensions, std::vector<std::string>{"csv"});
  EXPECT_FALSE(options.multiple);

  // The chooser still answers with the same path, so this second import finds both rows already
  // present and the total stays at 2 + 2 = 4.
  EXPECT_EQ(ecrire_json(coffre_importer().value()),
            R"({"fichier":"export.csv","ajoutes":0,"identiques":2,"differents":0,"ignores":0})");
  EXPECT_EQ(lire().entrees.size(), 4u);

  // An empty optional means that no file was chosen: the command succeeds with null instead of
  // failing.
  choisir(std::optional<std::vector<std::string>>());
  EXPECT_EQ(coffre_importer().value(), Json(nullptr));
}

TEST_F(ImportCoffre, FichiersRefuses) {
  const std::string avant = octets();
  const fs::path gros = racine / "gros.csv";
  { std::ofstream(gros) << "url,password\n"; }
  // Growing the file pads it with NULs, which puts it exactly one byte over the limit.
  fs::resize_file(gros, TAILLE_MAX_IMPORT + 1);
  const fs::path juste = fichier("juste.csv", "url,password\n");
  fs::resize_file(juste, TAILLE_MAX_IMPORT);
  const struct {
    std::string chemin;
    std::string texte;
  } cas[] = {
      {"export.csv", std::string(TEXTE_IMPORT_NON_LOCAL)},
      {(racine / "absent.csv").string(), "Fichier illisible : aucun fichier ou dossier de ce nom"},
      {gros.string(), std::string(TEXTE_IMPORT_TROP_GROS)},
      {fichier("latin1.csv", "url,password\nb\xE9.fr,x\n").string(), std::string(TEXTE_IMPORT_PAS_UTF8)},
      {fichier("vide.csv", "").string(), std::string(TEXTE_IMPORT_VIDE)},
  };
  for (const auto& c : cas) {
    choisir(std::optional(std::vector<std::string>{c.chemin}));
    EXPECT_EQ(coffre_importer().error(), c.texte) << c.chemin;
  }
  EXPECT_EQ(octets(), avant);
  // A refused file is not the one to trash.
  EXPECT_EQ(coffre_import_a_la_corbeille().error(), TEXTE_RIEN_A_JETER);
  // A file of exactly the limit passes the size check (its NULs are valid UTF-8).
  choisir(std::optional(std::vector<std::string>{juste.string()}));
  EXPECT_TRUE(coffre_importer());
  EXPECT_EQ(lire().entrees.size(), 2u);

  choisir(std::unexpected(std::string("Le dialogue s’est fermé sans réponse.")));
  EXPECT_EQ(coffre_importer().error(), "Le dialogue s’est fermé sans réponse.");
  verrouiller_session();
  // The chooser is still set to fail, so getting the locked message shows that the lock is tested
  // before the chooser's answer counts.
  EXPECT_EQ(coffre_importer().error(), TEXTE_COFFRE_VERROUILLE);
}

}  // namespace
}  // namespace velto::coffre::essais
