// Images made by the page from the PNG fixtures, their pixels and size, and
// the resource table that hands them out and takes them back.
#include <gtest/gtest.h>

#include "commun/fichiers.hpp"
#include "outils_gui.hpp"
#include "chemins_essais.hpp"

namespace velto::essais {
namespace {

// Creates images from the page out of encoded bytes, file paths or raw pixels, then reads back
// their size and RGBA values through the number, rid, that each creation answers. SetUp puts three
// helpers on the page's window object: op turns a refusal into a text starting with "erreur: ", so
// that errors can be compared like results, while taille and pixels read an image by its rid. The
// helpers vanish with the page, so a test that reopens "main" cannot count on them. TearDown
// closes the window, then clears the permission rule.
class OperationsImages : public ::testing::Test {
 protected:
  void SetUp() override {
    f = principale_permise();
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(js(*f, R"(
      window.op = (nom, args) => velto.invoke("plugin:" + nom, args).catch(e => "erreur: " + e);
      window.taille = async (rid) => { const t = await velto.invoke("plugin:image|size", {rid}); return [t.width, t.height]; };
      window.pixels = async (rid) => Array.from(new Uint8Array(await velto.invoke("plugin:image|rgba", {rid})));
      return true;)").texte, "true");
  }
  void TearDown() override {
    fermer_tout({"main"});
    app().definir_permissions(nullptr);
  }
  vue::Fenetre* f = nullptr;
};

std::string fixture(const char* nom) { return velto::essais::dossier_sources() + "/tests/fixtures/images/" + nom; }

// Writes a file as a JavaScript array of numbers. Reading through unsigned char keeps bytes above
// 127 positive: the bytes 1 and 200 give [1,200].
std::string octets_js(const std::string& chemin) {
  auto o = lire_fichier(chemin);
  EXPECT_TRUE(o) << chemin;
  std::string r = "[";
  for (unsigned char c : o.value_or("")) r += std::to_string(c) + ",";
  // Removes the last comma. The test on the size protects the opening bracket when the file is
  // empty or could not be read, and the result is then "[]".
  if (r.size() > 1) r.pop_back();
  return r + "]";
}

TEST_F(OperationsImages, TailleEtPixelsRgbaDesFixtures) {
  struct Cas {
    const char* fichier;
    const char* taille;
    const char* rgba;
  };
  // The second fixture has no alpha: it is answered opaque.
  const Cas cas[] = {
      {"rgba_3x2.png", "[3,2]", "[255,0,0,255,0,255,0,255,0,0,255,255,255,255,255,128,0,0,0,255,10,20,30,0]"},
      {"rgb_2x1.png", "[2,1]", "[1,2,3,255,250,251,252,255]"},
  };
  for (const auto& c : cas) {
    // Each fixture goes through both entries, bytes sent by the page and a path read by the
    // application, and both must give the same pixels.
    for (std::string source : {"{bytes: " + octets_js(fixture(c.fichier)) + "}", "{path: \"" + fixture(c.fichier) + "\"}"}) {
      const std::string operation = source.starts_with("{bytes") ? "image|from_bytes" : "image|from_path";
      auto r = js(*f, "const i = await op('" + operation + "', " + source +
                          "); return [await taille(i.rid), await pixels(i.rid)]");
      EXPECT_EQ(r.texte, std::string("[") + c.taille + "," + c.rgba + "]") << c.fichier << " " << operation;
    }
  }
  // Raw pixels come back unchanged: 1 × 2 pixels of four values account for the 8 numbers.
  EXPECT_EQ(js(*f, "const i = await op('image|new', {rgba: [1,2,3,4,5,6,7,8], width: 1, height: 2}); "
                   "return [await taille(i.rid), await pixels(i.rid)]").texte,
            "[[1,2],[1,2,3,4,5,6,7,8]]");
}

TEST_F(OperationsImages, Erreurs) {
  struct Cas {
    const char* appel;
    const char* attendu;
  };
  // The number of bytes must equal width × height × 4, so 3 bytes for one pixel are refused. A
  // zero width is refused as an argument, and 256 because it does not fit in a byte.
  const Cas cas[] = {
      {"op('image|new', {rgba: [1,2,3], width: 1, height: 1})",
       "erreur: 1 × 1 pixels demandent 4 octets RGBA, et non 3."},
      {"op('image|new', {rgba: [1,2,3,4], width: 0, height: 1})",
       "erreur: « width » est attendu (un nombre entier positif)."},
      {"op('image|new', {rgba: [1,2,3,256], width: 1, height: 1})",
       "erreur: « rgba » est attendu (un tableau d’octets)."},
      {"op('image|from_bytes', {bytes: [1,2,3,4]})", "erreur: Ces octets ne sont pas une image lisible"},
      {"op('image|from_path', {path: '/nulle/part.png'})", "erreur: L’image « /nulle/part.png » est illisible"},
      {"op('image|size', {rid: 'un'})", "erreur: « rid » est attendu (un nombre entier positif)."},
      {"op('resources|close', {rid: 999999})", "erreur: La ressource 999999 n’existe pas."},
  };
  for (const auto& c : cas) {
    auto r = js(*f, std::string("return await ") + c.appel);
    // The result is JSON text, hence the opening quote before the message. Only the beginning is
    // compared, which leaves room for details after it.
    EXPECT_TRUE(r.texte.starts_with(std::string("\"") + c.attendu)) << c.appel << " → " << r.texte;
  }
}

TEST_F(OperationsImages, RessourceLibereeParClosePuisParLaFinDeMain) {
  // The image is kept in window.i because a later call needs its number. Once closed, the number
  // is unknown to size and to a second close alike, with the same message.
  auto r = js(*f, "window.i = await op('image|new', {rgba: [0,0,0,0], width: 1, height: 1}); "
                  "const avant = await op('image|size', {rid: i.rid}); "
                  "const ferme = await op('resources|close', {rid: i.rid}); "
                  "return [avant.width, ferme, await op('image|size', {rid: i.rid}) === "
                  "'erreur: La ressource ' + i.rid + ' n’existe pas.', "
                  "await op('resources|close', {rid: i.rid}) === 'erreur: La ressource ' + i.rid + ' n’existe pas.']");
  EXPECT_EQ(r.texte, "[1,null,true,true]");
  // Numbers are never given twice, and none survives window "main".
  auto garde = js(*f, "const j = await op('image|new', {rgba: [0,0,0,0], width: 1, height: 1}); return j.rid");
  auto rid = std::stoull(garde.texte);
  // The first image is already released, so a larger number shows that its own was not handed out
  // again.
  EXPECT_GT(rid, std::stoull(js(*f, "return i.rid").texte));
  fermer_tout({"main"});
  f = principale_permise();
  ASSERT_NE(f, nullptr);
  // The page is new and has no op helper, so the call goes through velto.invoke and catches its
  // own error. The image was never closed by hand: closing "main" alone must have released it.
  EXPECT_EQ(js(*f, "return await velto.invoke('plugin:image|size', {rid: " + garde.texte + "}).catch(e => e)").texte,
            "\"La ressource " + garde.texte + " n’existe pas.\"");
}

}  // namespace
}  // namespace velto::essais
