/*
 * Table-driven checks of the rules for file names: which extensions count as dangerous, how a name
 * splits at its last dot, how a MIME type completes a name, how an arbitrary name is made fit for
 * saving, which filters a save dialog gets and which names are ignored. Most tests walk a local
 * list of input and expected output, and stream the name into the failure message so that the
 * failing row can be told from the others. The tests share no state and may run in any order.
 * Names are UTF-8, so a length in characters and a length in bytes can differ.
 */
#include "services/type_de_fichier.hpp"

#include <gtest/gtest.h>

#include "socle/noms.hpp"

namespace velto::services {
namespace {

TEST(ServicesTypeDeFichier, TablesCompletes) {
  // These sizes are pinned: adding or removing a table entry means changing the count here too.
  // The tests below probe the contents.
  EXPECT_EQ(types_de_fichier().size(), 41u);
  EXPECT_EQ(extensions_refusees().size(), 170u);
  EXPECT_EQ(noms_reserves().size(), 22u);
}

TEST(ServicesTypeDeFichier, ExtensionsDangereuses) {
  struct Cas {
    std::string nom;
    std::optional<std::string> attendu;
  };
  // What follows the last dot decides, in lower case: "script..SH" gives "sh". A trailing dot
  // leaves nothing after it, and the single dot of ".desktop" opens the name instead of separating
  // a stem, so neither is reported, while "installe.Desktop" is.
  for (const auto& c : std::vector<Cas>{{"Setup.EXE", "exe"},
                                        {"script..SH", "sh"},
                                        {"x.appref-ms", "appref-ms"},
                                        {"lisez-moi.txt", std::nullopt},
                                        {"Makefile", std::nullopt},
                                        {"archive.exe.", std::nullopt},
                                        {".desktop", std::nullopt},
                                        {"installe.Desktop", "desktop"}})
    EXPECT_EQ(est_extension_dangereuse(c.nom), c.attendu) << c.nom;
}

TEST(ServicesTypeDeFichier, SeparerEtExtensionDuNom) {
  // The dot stays with the second part, so joining both parts gives the name back. "notes." keeps
  // a lone "." there, whereas the leading dot of ".profile" separates nothing and leaves the
  // second part empty.
  EXPECT_EQ(separer_extension("photo.tar.gz"), std::make_pair(std::string("photo.tar"), std::string(".gz")));
  EXPECT_EQ(separer_extension("notes."), std::make_pair(std::string("notes"), std::string(".")));
  EXPECT_EQ(separer_extension(".profile"), std::make_pair(std::string(".profile"), std::string()));
  EXPECT_EQ(separer_extension("archive"), std::make_pair(std::string("archive"), std::string()));

  struct Cas {
    std::string nom;
    std::optional<std::string> attendu;
  };
  // Stricter than the split above. Ten letters pass and eleven do not; a "-" or "~" rules the
  // suffix out; and digits alone, as in "2024", are no extension although "7z" is one. The result
  // comes back in lower case.
  for (const auto& c : std::vector<Cas>{{".bashrc", std::nullopt},
                                        {"fichier", std::nullopt},
                                        {"Photo.JPG", "jpg"},
                                        {"donnees.abcdefghijk", std::nullopt},
                                        {"donnees.abcdefghij", "abcdefghij"},
                                        {"a.b-c", std::nullopt},
                                        {"rapport.2024", std::nullopt},
                                        {"scan.jpeg~", std::nullopt},
                                        {"archive.7z", "7z"}})
    EXPECT_EQ(extension_du_nom(c.nom), c.attendu) << c.nom;
}

TEST(ServicesTypeDeFichier, CompleterExtension) {
  struct Cas {
    std::string nom;
    std::optional<std::string> mime;
    std::string attendu;
  };
  // The type is matched whatever its case, its parameters or the blanks around it, U+00A0
  // included. An extension already present wins over the type, so "Photo.png" stays as it is under
  // application/pdf; "2024" does not count as one, so "photo.2024" gains ".jpg".
  for (const auto& c : std::vector<Cas>{{"Photo", "IMAGE/JPEG", "Photo.jpg"},
                                        {"Photo", "application/octet-stream", "Photo"},
                                        {"Photo.png", "application/pdf", "Photo.png"},
                                        {"facture", "application/pdf; name=x", "facture.pdf"},
                                        {"photo.2024", "image/jpeg", "photo.2024.jpg"},
                                        {"carte", " \u00a0text/x-vcard ", "carte.vcf"},
                                        {"sans", std::nullopt, "sans"}}) {
    // The view borrows the string held by c, which lives through the loop body. An absent type
    // stays nullopt and does not become an empty text.
    std::optional<std::string_view> m;
    if (c.mime) m = *c.mime;
    EXPECT_EQ(completer_extension(c.nom, m), c.attendu) << c.nom;
  }
}

TEST(ServicesTypeDeFichier, NomsDeFichiersSurs) {
  // Both names are 300 characters long and must come down to 120. A recognised extension is kept
  // and the stem gives way: 116 + 4 = 120. The 20-letter suffix is too long to be an extension, so
  // the second name is simply cut after its first 120 characters.
  const std::string long_pdf = std::string(296, 'a') + ".pdf";
  const std::string long_ext = std::string(279, 'b') + "." + std::string(20, 'c');
  struct Cas {
    std::string nom;
    std::string attendu;
  };
  // The part after the last "/" or "\" is kept; control and invisible characters vanish, while a
  // forbidden sign turns into one "_" each. A name with nothing left becomes "piece-jointe".
  // Reserved names are judged on what precedes the first dot, trailing blank aside: "aux.tar.gz"
  // and "COM1 .log" get the "_" prefix, "console.txt" and "COM10" do not.
  for (const auto& c : std::vector<Cas>{
           {"../../etc/passwd", "passwd"},
           {"C:\\Users\\moi\\rapport.pdf", "rapport.pdf"},
           {"a:b*c?.txt", "a_b_c_.txt"},
           {"\"<x>|\"", "__x___"},
           {"\x01\x02\x1f\x7f", "piece-jointe"},
           {"...", "piece-jointe"},
           {"   ", "piece-jointe"},
           {"dossier/", "piece-jointe"},
           {"CON", "_CON"},
           {"con.txt", "_con.txt"},
           {"Nul", "_Nul"},
           {"COM1 .log", "_COM1 .log"},
           {"aux.tar.gz", "_aux.tar.gz"},
           {"console.txt", "console.txt"},
           {"COM10", "COM10"},
           {"rapport . .", "rapport"},
           {"\u202Etxt.exe", "txt.exe"},
           {"fi\u200Bchier\uFEFF.pdf", "fichier.pdf"},
           {"\u00a0 été.odt\u3000", "été.odt"},
           {long_pdf, std::string(116, 'a') + ".pdf"},
           {long_ext, long_ext.substr(0, 120)},
       })
    EXPECT_EQ(nom_de_fichier_sur(c.nom), c.attendu) << c.nom;
}

TEST(ServicesTypeDeFichier, RaccourcirCompteLesCaracteres) {
  // 150 two-byte letters: cut to 120 letters, never inside one.
  std::string e;
  for (int i = 0; i < 150; ++i) e += "é";
  // 116 letters and the 4 characters of ".txt" make 120. In bytes the kept stem is 116 * 2 = 232,
  // so a limit counted in bytes would fail here.
  EXPECT_EQ(nom_de_fichier_sur(e + ".txt"), std::string(e, 0, 116 * 2) + ".txt");
  // Cut before trimming: the 120th character is a space, the result is shorter.
  std::string s = std::string(118, 'x') + "  " + std::string(50, 'y');
  // The cut leaves 118 x and two spaces, then trimming drops the spaces. Trimming first would find
  // a y at the end, change nothing, and leave the spaces after the cut.
  EXPECT_EQ(nom_de_fichier_sur(s), std::string(118, 'x'));
}

TEST(ServicesTypeDeFichier, FiltresEnregistrement) {
  auto o = filtres_enregistrement({}, "photo.jpeg");
  EXPECT_EQ(o.nom_propose, "photo.jpeg");
  // Fatal, because the next lines read the first filter and the list could be empty.
  ASSERT_EQ(o.filtres.size(), 1u);
  EXPECT_EQ(o.filtres[0].nom, "Image JPEG");
  // The extension the name already has comes first, before the others of the same type; the
  // comparison depends on that order.
  EXPECT_EQ(o.filtres[0].extensions, (std::vector<std::string>{"jpeg", "jpg", "jpe"}));

  auto r = filtres_enregistrement({}, "README");
  EXPECT_EQ(r.nom_propose, "README");
  EXPECT_TRUE(r.filtres.empty());

  // An extension without a known description still gets a filter, labelled with its capitals; a
  // name with no extension, as above, gets none.
  auto d = filtres_enregistrement({}, "plan.dwg");
  ASSERT_EQ(d.filtres.size(), 1u);
  EXPECT_EQ(d.filtres[0].nom, "Fichier DWG");
  EXPECT_EQ(d.filtres[0].extensions, (std::vector<std::string>{"dwg"}));
}

TEST(ServicesNomsIgnores, Table) {
  struct Cas {
    std::string nom;
    bool ignore;
  };
  // Case does not matter, as "Thumbs.DB" and "x.PART" show. Fixed names must match whole, so
  // "node_modules2" is kept, and so is "Icon" without its final carriage return. A suffix needs
  // its dot: "brouillon.tmp" is ignored, "tmp" is not.
  for (const auto& c : std::vector<Cas>{{".DS_Store", true},
                                        {"~verrou", true},
                                        {"Thumbs.DB", true},
                                        {"desktop.ini", true},
                                        {"node_modules", true},
                                        {"$RECYCLE.BIN", true},
                                        {"System Volume Information", true},
                                        {"Icon\r", true},
                                        {"Icon", false},
                                        {"Feuille de secours VeltoSuite (2).pdf", true},
                                        {"film.mkv.crdownload", true},
                                        {"x.PART", true},
                                        {"brouillon.tmp", true},
                                        {"tmp", false},
                                        {"rapport.pdf", false},
                                        {"node_modules2", false}})
    EXPECT_EQ(noms_ignores(c.nom), c.ignore) << c.nom;
}

TEST(ServicesNomsIgnores, RetirerPointsEspacesFinaux) {
  // Dots and spaces are taken off the end in any mix until another character is met. A tab is such
  // a character, so it stays; a name made of nothing else becomes empty.
  EXPECT_EQ(retirer_points_espaces_finaux("rapport . ."), "rapport");
  EXPECT_EQ(retirer_points_espaces_finaux("a\t. "), "a\t");
  EXPECT_EQ(retirer_points_espaces_finaux(". ."), "");
  EXPECT_EQ(retirer_points_espaces_finaux(".profil"), ".profil");
}

}  // namespace
}  // namespace velto::services
