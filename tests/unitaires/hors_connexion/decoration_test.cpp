// The folder decoration without gio: the icon file, our ".directory" and the
// once-per-run list; the reading of gio's answer.
#include <gtest/gtest.h>

#include "aide/hors_connexion/aide_decoration.hpp"

namespace velto::hors_connexion::essais {
namespace {

using Decoration = AvecDecoration;

// Reads four bytes, most significant first, the order PNG uses for its integers. Each char passes
// through uint8_t so that a byte of 0x80 or more is not sign-extended before the shift. Bytes 00
// 00 01 00 give 1 << 8, that is 256. The caller must ensure that o[i + 3] exists.
std::uint32_t grand_boutiste(std::string_view o, std::size_t i) {
  return std::uint32_t(std::uint8_t(o[i])) << 24 | std::uint32_t(std::uint8_t(o[i + 1])) << 16 |
         std::uint32_t(std::uint8_t(o[i + 2])) << 8 | std::uint8_t(o[i + 3]);
}

TEST(ImageDossier, UnPng256Rgba) {
  const auto png = image_dossier_veltosuite();
  // The 8-byte signature and the 25-byte IHDR chunk (length 4, type 4, data 13, CRC 4) make 33
  // bytes. The assertion stops the test here, so the fixed offsets below stay inside the string.
  ASSERT_GT(png.size(), 33u);
  EXPECT_EQ(png.substr(0, 8), std::string_view("\x89PNG\r\n\x1a\n", 8));
  // Bytes 8 to 11 hold the chunk length, so the type starts at 12, the width at 16 and the height
  // at 20.
  EXPECT_EQ(png.substr(12, 4), "IHDR");
  EXPECT_EQ(grand_boutiste(png, 16), 256u);
  EXPECT_EQ(grand_boutiste(png, 20), 256u);
  EXPECT_EQ(png[24], 8);  // bits per channel
  EXPECT_EQ(png[25], 6);  // RGBA
  // The closing chunk has no data, so its CRC is constant and the last eight bytes are the same in
  // every complete PNG.
  EXPECT_TRUE(png.ends_with(std::string_view("IEND\xae\x42\x60\x82", 8)));
}

TEST_F(Decoration, DossierNeufRecoitIconeEtDirectory) {
  poser_icone_dossier(donnees, local);
  EXPECT_EQ(lire_fichier(donnees / "dossier-veltosuite.png").value(), image_dossier_veltosuite());
  EXPECT_EQ(directory(), nos_lignes());
  EXPECT_TRUE(decore(local));
}

TEST_F(Decoration, DirectoryExistant) {
  const std::string autre_icone = "# Posé par VeltoSuite : dossier disponible hors connexion.\n[Desktop Entry]\n"
                                  "Icon=/ancien/dossier-veltosuite.png\n";
  struct Cas {
    // Ownership is decided by the marker comment, wherever it stands in the file, not by the icon
    // path. The third case puts a foreign line before it and is still replaced whole, while a file
    // without the marker keeps its exact bytes.
    const char* quoi;
    std::string avant;
    bool remplace;
  } cas[] = {
      {"celui de l’utilisateur", "[Desktop Entry]\nIcon=folder-music\n", false},
      {"le nôtre vers une autre icône", autre_icone, true},
      {"la marque au milieu d’autres lignes", "[Desktop Entry]\n" + autre_icone, true},
      {"le nôtre tel quel", nos_lignes(), true},
  };
  for (const auto& c : cas) {
    // The folder stays the same from case to case. Without emptying the list, the later calls
    // would find it already decorated and leave the prepared file alone.
    oublier_decores();
    ASSERT_TRUE(ecrire_fichier_etat(local / ".directory", c.avant));
    poser_icone_dossier(donnees, local);
    EXPECT_EQ(directory(), c.remplace ? nos_lignes() : c.avant) << c.quoi;
    // A folder whose file was left to the user still goes on the list, so it counts as dealt with
    // for this run.
    EXPECT_TRUE(decore(local)) << c.quoi;
  }
}

TEST_F(Decoration, UneFoisParLancement) {
  poser_icone_dossier(donnees, local);
  fs::remove(local / ".directory");
  fs::remove(donnees / "dossier-veltosuite.png");
  poser_icone_dossier(donnees, local);
  // The second call found the folder on the list and did no work, even though the file had been
  // deleted in between.
  EXPECT_FALSE(directory());
  // The next folder not decorated yet brings the icon file back.
  const fs::path autre = racine / "Autre";
  fs::create_directories(autre);
  poser_icone_dossier(donnees, autre);
  EXPECT_EQ(lire_fichier(donnees / "dossier-veltosuite.png").value(), image_dossier_veltosuite());
  // Stopping takes the folder off the list: added again, it is decorated again.
  retirer_icone_dossier(local);
  EXPECT_FALSE(decore(local));
  poser_icone_dossier(donnees, local);
  EXPECT_EQ(directory(), nos_lignes());
}

TEST_F(Decoration, IconeAbimeeRemplacee) {
  fs::create_directories(donnees);
  // A file already present under the icon's name is not enough: its content has to match the
  // built-in image, or it is written again.
  ASSERT_TRUE(ecrire_fichier_etat(donnees / "dossier-veltosuite.png", "pas une image"));
  poser_icone_dossier(donnees, local);
  EXPECT_EQ(lire_fichier(donnees / "dossier-veltosuite.png").value(), image_dossier_veltosuite());
}

TEST_F(Decoration, EchecRetenteAuPassageSuivant) {
  const fs::path absent = racine / "pas-encore";
  poser_icone_dossier(donnees, absent);
  // A failure must leave the folder off the list, or the retry at the end of this test would be
  // skipped.
  EXPECT_FALSE(decore(absent));
  // A data directory that cannot be made: nothing is written in the folder.
  ASSERT_TRUE(ecrire_fichier_etat(racine / "fichier", "x"));
  // "fichier" is a regular file, so no directory can be created below it. The icon cannot be
  // stored, and no ".directory" may then point to it.
  poser_icone_dossier(racine / "fichier" / "donnees", local);
  EXPECT_FALSE(directory());
  EXPECT_FALSE(decore(local));
  fs::create_directories(absent);
  poser_icone_dossier(donnees, absent);
  EXPECT_TRUE(decore(absent));
  EXPECT_TRUE(fs::exists(absent / ".directory"));
}

TEST_F(Decoration, RetirerNeToucheQueLeNotre) {
  poser_icone_dossier(donnees, local);
  ASSERT_TRUE(ecrire_fichier_etat(local / "a.txt", "a"));
  retirer_icone_dossier(local);
  EXPECT_FALSE(fs::exists(local / ".directory"));
  EXPECT_TRUE(fs::exists(local / "a.txt"));
  // The icon file is shared by the decorated folders, so removing one decoration leaves it in the
  // data directory.
  EXPECT_TRUE(fs::exists(donnees / "dossier-veltosuite.png"));

  // No marker here: removal applies the same ownership test as decoration and keeps this file byte
  // for byte.
  const std::string a_lui = "[Desktop Entry]\nIcon=folder-music\n";
  ASSERT_TRUE(ecrire_fichier_etat(local / ".directory", a_lui));
  retirer_icone_dossier(local);
  EXPECT_EQ(directory(), a_lui);
}

TEST(SortieGio, IconePersonnalisee) {
  const std::string entete = "uri: file:///tmp/d\nlocal path: /tmp/d\nattributes:\n";
  // The key must be followed directly by its colon, so "custom-icon-name" does not match. Spaces
  // and the carriage return around the value are trimmed, percent escapes stay encoded, and the
  // invalid byte 0xFF becomes U+FFFD. A key with no value gives an empty string, which is distinct
  // from nullopt, the answer when the key is absent.
  struct Cas {
    std::string sortie;
    std::optional<std::string> icone;
  } cas[] = {
      {entete + "  metadata::custom-icon: file:///d/dossier-veltosuite.png\n", "file:///d/dossier-veltosuite.png"},
      {entete + "  metadata::custom-icon:   file:///a%20b.png  \r\n", "file:///a%20b.png"},
      {entete, std::nullopt},
      {entete + "  metadata::custom-icon-name: folder\n", std::nullopt},
      {entete + "  metadata::custom-icon:\n", ""},
      {entete + "  metadata::custom-icon: file:///\xff.png\n", "file:///\xEF\xBF\xBD.png"},
      {"", std::nullopt},
  };
  for (const auto& c : cas) EXPECT_EQ(icone_dans_sortie_gio(c.sortie), c.icone) << c.sortie;
}

}  // namespace
}  // namespace velto::hors_connexion::essais
