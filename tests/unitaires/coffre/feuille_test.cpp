// The recovery sheet: text widths and WinAnsi bytes, paragraph wrapping, the
// printed texts, the drawing of the QR runs and code lines, the file layout,
// and its writing with the opener asked.
#include <gtest/gtest.h>

#include <fstream>
#include <regex>

#include "aide/coffre/aide_coffre.hpp"
#include "coffre/local/codes_coffre.hpp"
#include "coffre/feuille.hpp"
#include "commun/fichiers.hpp"

namespace velto::coffre::essais {
namespace {

const std::string SECRET(16, '\x5a');

TEST(FeuillePdf, Largeurs) {
  struct Cas {
    const char* texte;
    std::uint32_t normal, gras;
  };
  const Cas cas[] = {{"@", 1015, 975},  {"—", 1000, 1000}, {"…", 1000, 1000}, {"m", 833, 889},
                     {"w", 722, 778},   {"é", 556, 611},   {"ç", 500, 556},   {"Î", 278, 278},
                     {"î", 222, 278},   {"É", 667, 722},   {"Ô", 778, 778},   {"W", 944, 944},
                     {"J", 500, 556},   {"B", 667, 722},   {"b", 556, 611},   {"’", 278, 333},
                     {"«", 556, 611},   {"–", 556, 611},   {"(", 333, 333},   {"Ж", 600, 650},
                     {"\u202F", 278, 278}};
  for (const auto& c : cas) {
    EXPECT_EQ(largeur_helvetica(c.texte, Police::Helvetica), c.normal) << c.texte;
    EXPECT_EQ(largeur_helvetica(c.texte, Police::HelveticaGras), c.gras) << c.texte;
  }
  EXPECT_EQ(largeur_helvetica("é@—", Police::CourierGras), 1800u);
}

TEST(FeuillePdf, OctetsWinAnsi) {
  const std::pair<const char*, std::string> cas[] = {
      {"Anne (pro)", "Anne \\(pro\\)"}, {"a\\b", "a\\\\b"},   {"été", "\xE9t\xE9"},   {"’", "\x92"},
      {"€", "\x80"},                    {"œŒ", "\x9C\x8C"},   {"\u202F", "\xA0"},     {"…", "\x85"},
      {"Жук", "???"},                   {"a\tb", "a?b"},      {"\x7F", "?"},          {"\xFF", "?"}};
  for (const auto& [texte, attendu] : cas) EXPECT_EQ(encoder_winansi(texte), attendu) << texte;
}

TEST(FeuillePdf, Nombres) {
  EXPECT_EQ(nombre_court(22), "22");
  EXPECT_EQ(nombre_court(10.5), "10.5");
  EXPECT_EQ(nombre_court(0.545), "0.545");
  EXPECT_EQ(nombre_fixe(595.28, 2), "595.28");
  EXPECT_EQ(nombre_fixe(297.5 - 4.4375, 1), "293.1");
}

// The lines a content stream draws, in order.
std::vector<std::string> textes_dessines(const std::string& flux) {
  std::vector<std::string> r;
  std::regex re(R"(\(((?:[^()\\]|\\.)*)\) Tj)");
  for (std::sregex_iterator it(flux.begin(), flux.end(), re), fin; it != fin; ++it) r.push_back((*it)[1]);
  return r;
}

TEST(FeuillePdf, Paragraphe) {
  FluxPdf f;
  EXPECT_EQ(f.paragraphe(Police::Helvetica, "", 10, 100, 50, 10), 100);
  EXPECT_TRUE(f.texte().empty());
  // 10 points wide: "aa" (11.12) does not fit, yet stands alone; "a a" breaks.
  EXPECT_DOUBLE_EQ(f.paragraphe(Police::Helvetica, "aa a a", 10, 100, 10, 10), 100 - 3 * 13.5);
  EXPECT_EQ(textes_dessines(f.texte()), (std::vector<std::string>{"aa", "a", "a"}));
  FluxPdf g;
  // No break right after « nor before » or ":".
  g.paragraphe(Police::Helvetica, "« x » : y", 0, 0, 1, 10);
  EXPECT_EQ(textes_dessines(g.texte()), (std::vector<std::string>{"\xAB\xA0x\xA0\xBB\xA0:", "y"}));
  EXPECT_NE(g.texte().find("BT /F1 10 Tf 0.0 -13.5 Td (y) Tj ET\n"), std::string::npos);
}

TEST(FeuillePdf, TextesImprimes) {
  struct Cas {
    std::string affiche, sous, serveur, date;
    std::string compte, cloud, date_imprimee;
  };
  const std::string soixante(60, 'x');
  const Cas cas[] = {
      {"Anne (pro)", "", "https://cloud.nuage.test/", "15 décembre 2026", "Anne (pro) (alice)", "cloud.nuage.test",
       "15 décembre 2026"},
      {"   ", "", "https://cloud.nuage.test:8443/x", "a\nb\x7F" "c\u0085d", "alice", "cloud.nuage.test", "abcd"},
      {"Anne", "anne-coffre", "pas une adresse", soixante, "Anne (anne-coffre)", "pas une adresse",
       std::string(40, 'x')},
      {"", "", "", "éééééééééééééééééééééééééééééééééééééééééééé", "alice", "",
       "éééééééééééééééééééééééééééééééééééééééé"},
  };
  for (const auto& c : cas) {
    comptes::StoredAccount compte{c.serveur, "alice", c.affiche, "", c.sous};
    auto t = textes_feuille(compte, SECRET, c.date);
    EXPECT_EQ(t.compte, c.compte) << c.affiche;
    EXPECT_EQ(t.cloud, c.cloud) << c.serveur;
    EXPECT_EQ(t.date, c.date_imprimee) << c.date;
    EXPECT_EQ(t.qr, "veltosuite-coffre:1:" + (c.sous.empty() ? std::string("alice") : c.sous) + ":" +
                        formater_code_secours(SECRET, false));
  }
}

TEST(FeuillePdf, DessinDuQrEtDuCode) {
  TextesFeuille t{"Жан (alice)", "cloud.nuage.test", "", "AAAA-BBBB-CCCC-DDDD-EEEE-FFFF-GGGG", ""};
  // Three modules a side: a run of two, nothing, then two single modules.
  comptes::MatriceQr m{3, {true, true, false, false, false, false, true, false, true}};
  const std::string flux = dessiner_feuille(t, m);
  const double s = 180.0 / 11;
  const std::string runs = "0 0 0 rg\n" + nombre_fixe(69 + 4 * s, 2) + " " + nombre_fixe(558 - 5 * s, 2) + " " +
                           nombre_fixe(2 * s, 2) + " " + nombre_fixe(s, 2) + " re\n" + nombre_fixe(69 + 4 * s, 2) +
                           " " + nombre_fixe(558 - 7 * s, 2) + " " + nombre_fixe(s, 2) + " " + nombre_fixe(s, 2) +
                           " re\n" + nombre_fixe(69 + 6 * s, 2) + " " + nombre_fixe(558 - 7 * s, 2) + " " +
                           nombre_fixe(s, 2) + " " + nombre_fixe(s, 2) + " re\nf\n";
  EXPECT_NE(flux.find(runs), std::string::npos);
  EXPECT_NE(flux.find("BT /F1 10.5 Tf 118.0 610.0 Td (??? \\(alice\\)) Tj ET\n"), std::string::npos);
  EXPECT_NE(flux.find("BT /F3 19.5 Tf 290.0 498.0 Td (AAAA-BBBB-CCCC-DDDD) Tj ET\n"), std::string::npos);
  EXPECT_NE(flux.find("BT /F3 19.5 Tf 290.0 470.0 Td (EEEE-FFFF-GGGG) Tj ET\n"), std::string::npos);
  EXPECT_NE(flux.find("0.545 0.102 0.102 rg 0.545 0.102 0.102 RG\n0.00 826.00 595.28 15.89 re f\n"),
            std::string::npos);
  // A shorter code leaves the second line an empty text object.
  t.code = "AAAA-BBBB";
  EXPECT_NE(dessiner_feuille(t, m).find("BT /F3 19.5 Tf 290.0 470.0 Td () Tj ET\n"), std::string::npos);
  // Only escaped parentheses inside the strings.
  for (const auto& ligne : textes_dessines(flux))
    EXPECT_EQ(std::regex_search(ligne, std::regex(R"((^|[^\\])[()])")), false) << ligne;
}

TEST(FeuillePdf, ObjetsEtTableDeReferences) {
  const std::string flux = "0 0 0 rg\n";
  const std::string pdf = fichier_pdf(flux);
  EXPECT_TRUE(pdf.starts_with("%PDF-1.4\n%\xE2\xE3\xCF\xD3\n1 0 obj\n"));
  EXPECT_NE(pdf.find("4 0 obj\n<< /Length 9 >>\nstream\n0 0 0 rg\n\nendstream\nendobj\n"), std::string::npos);
  const auto xref = pdf.find("xref\n0 9\n0000000000 65535 f \n");
  ASSERT_NE(xref, std::string::npos);
  for (int i = 1; i <= 8; ++i) {
    const auto ligne = pdf.substr(xref + 29 + std::size_t(i - 1) * 20, 20);
    ASSERT_EQ(ligne.substr(10), " 00000 n \n");
    EXPECT_EQ(pdf.substr(std::stoul(ligne.substr(0, 10)), 8), std::to_string(i) + " 0 obj\n") << i;
  }
  EXPECT_TRUE(pdf.ends_with("trailer\n<< /Size 9 /Root 1 0 R /Info 8 0 R >>\nstartxref\n" + std::to_string(xref) +
                            "\n%%EOF\n"));
}

// The sheet written with the rig's recording opener first on PATH.
class FeuilleEcrite : public AvecDossierCoffre {
 protected:
  void SetUp() override {
    AvecDossierCoffre::SetUp();
    ouvreur.emplace(racine / "ouverts");
  }
  void TearDown() override {
    ouvreur.reset();
    AvecDossierCoffre::TearDown();
  }
  std::optional<OuvreurEnregistre> ouvreur;
};

TEST_F(FeuilleEcrite, FichierPriveEtOuvert) {
  SansUmask sans_umask;
  ASSERT_TRUE(feuille_pdf(ALICE, SECRET, "15 décembre 2026"));
  const auto pdf = chemin_feuille_pdf(ALICE).value();
  EXPECT_EQ(mode_de(pdf), 0600u);
  EXPECT_EQ(mode_de(pdf.parent_path()), 0700u);
  EXPECT_EQ(mode_de(pdf.parent_path().parent_path()), 0700u);
  EXPECT_FALSE(fs::exists(chemin_ecriture(pdf)));
  EXPECT_EQ(lire_fichier(pdf).value(), octets_feuille(ALICE, SECRET, "15 décembre 2026").value());
  const auto ouverts = lire_fichier(racine / "ouverts").value();
  EXPECT_TRUE(ouverts.starts_with("open -- file://" + pdf.parent_path().string() + "/")) << ouverts;
  EXPECT_TRUE(ouverts.ends_with("VeltoSuite.pdf\n")) << ouverts;
  // Made again, the file is replaced.
  const std::string autre(16, '\x01');
  ASSERT_TRUE(feuille_pdf(ALICE, autre, ""));
  EXPECT_EQ(lire_fichier(pdf).value(), octets_feuille(ALICE, autre, "").value());
}

TEST_F(FeuilleEcrite, OuvreurEnEchecIgnore) {
  // Neither gio nor xdg-open can be found.
  fs::create_directories(racine / "vide");
  velto::essais::Variable chemin("PATH", (racine / "vide").string());
  EXPECT_TRUE(feuille_pdf(ALICE, SECRET, ""));
  EXPECT_TRUE(fs::exists(chemin_feuille_pdf(ALICE).value()));
}

}  // namespace
}  // namespace velto::coffre::essais
