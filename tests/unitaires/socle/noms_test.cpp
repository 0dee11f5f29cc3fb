// Names never synchronised, and names that cannot name a file.
#include <gtest/gtest.h>

#include "socle/noms.hpp"

namespace velto::hors_connexion {
namespace {

// Being ignored and being refused are separate answers: Thumbs.db is a valid name that is skipped,
// a/b is refused without being on the ignored side, and "." is both.
TEST(Noms, IgnoresEtRefuses) {
  struct Cas {
    std::string nom;
    // refuse is the answer without the Windows rules and refuse_windows the answer with them. The
    // Windows rules only add refusals: con.txt, a?b and a trailing dot or space pass without them.
    // A device name counts before the first dot and whatever its case, so Com1.tar.gz is refused,
    // while com0, com10 and console are ordinary names.
    bool ignore, refuse, refuse_windows;
  } cas[] = {
      {"Thumbs.db", true, false, false},
      {"THUMBS.DB", true, false, false},
      {"Desktop.ini", true, false, false},
      {"Node_Modules", true, false, false},
      {"$RECYCLE.BIN", true, false, false},
      {"Icon\r", true, false, true},
      {"Icon", false, false, false},
      {"thumbs.db.txt", false, false, false},
      {"mynode_modules", false, false, false},
      {"rapport.TMP", true, false, false},
      {"film.mkv.part", true, false, false},
      {"setup.exe.crdownload", true, false, false},
      {"tmp", false, false, false},
      {"part", false, false, false},
      {"crdownload", false, false, false},
      {".part", true, false, false},
      {"Feuille de secours VeltoSuite.pdf", true, false, false},
      {"FEUILLE DE SECOURS VELTOSUITE (2).pdf", true, false, false},
      {"Feuille de secours.pdf", false, false, false},
      {"~$rapport.docx", true, false, false},
      {".directory", true, false, false},
      {".veltosuite-corbeille", true, false, false},
      {"ÉTÉ.TMP", true, false, false},
      {"", false, true, true},
      {".", true, true, true},
      {"..", true, true, true},
      {"a/b", false, true, true},
      {std::string("a\0b", 3), false, true, true},
      {"con.txt", false, false, true},
      {"Com1.tar.gz", false, false, true},
      {"lpt9", false, false, true},
      {"NUL ", false, false, true},
      {"aux .txt", false, false, true},
      {"a?b", false, false, true},
      {"a\"b", false, false, true},
      {"a\x1f", false, false, true},
      {"fin.", false, false, true},
      {"fin ", false, false, true},
      {"com0", false, false, false},
      {"com10", false, false, false},
      {"console", false, false, false},
      {"conx.txt", false, false, false},
  };
  for (const auto& c : cas) {
    // Suffixes need their dot: .part is ignored, part is not.
    EXPECT_EQ(noms_ignores(c.nom), c.ignore) << c.nom;
    EXPECT_EQ(nom_refuse(c.nom, false), c.refuse) << c.nom;
    EXPECT_EQ(nom_refuse(c.nom, true), c.refuse_windows) << c.nom;
  }
}

}  // namespace
}  // namespace velto::hors_connexion
