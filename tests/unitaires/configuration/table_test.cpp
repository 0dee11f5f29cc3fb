/*
 * Builds interface tables in memory with table_essai and checks construction, lookup by exact
 * path, Brotli decompression, and the answer servir_requete chooses for a request. File contents
 * are generated deterministically, so the bytes read back can be compared with the input. Damage
 * is simulated by copying a table and shortening an entry's size, which leaves the original
 * intact; the vector of edited entries must outlive the copy that views it.
 */
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <string>
#include <vector>

#include "configuration/contexte.hpp"
#include "configuration/table_interface.hpp"
#include "outils_essai.hpp"

namespace velto::configuration {
namespace {

using essais::a_entete;
using essais::entete;
using essais::table_essai;
using generateur::FichierInterface;

// The length is given because the literal contains null bytes, at the first of which a plain C
// string would stop: 8 signature bytes, 4 length bytes and IHDR make 16.
const std::string PNG = std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16) + "pixels";

// Contents that exercise the decoder: empty, tiny, larger than one 4 KiB
// output buffer, and barely compressible.
std::string contenu_numero(std::size_t i) {
  switch (i % 4) {
    case 0: return "";
    case 1: return fmt::format("fichier {}\n", i);
    case 2: {
      std::string s;
      for (std::size_t k = 0; s.size() < 20000; ++k) s += fmt::format("ligne {} du fichier {}\n", k, i);
      return s;
    }
    default: {
      std::string s;
      // The multiplier is odd, so the product is not zero for the small i used here. A zero state
      // would stay zero under the shifts and xors below and yield nothing but null bytes.
      std::uint64_t x = 0x9e3779b97f4a7c15ULL * (i + 1);
      for (int k = 0; k < 9000; ++k) {
        x ^= x << 13, x ^= x >> 7, x ^= x << 17;
        s += char(x);
      }
      return s;
    }
  }
}

// n counts the page too: n = 1 gives /index.html alone, without which a table cannot be built.
// Numbers divisible by 3 become scripts while contents go by the number modulo 4, so the two vary
// independently; number 12 is an empty .js file.
std::vector<FichierInterface> fichiers_numerotes(std::size_t n) {
  std::vector<FichierInterface> f{{"/index.html", "<!doctype html><title>page</title>"}};
  for (std::size_t i = 1; i < n; ++i)
    f.push_back({fmt::format("/assets/fichier-{:03}{}", i, i % 3 == 0 ? ".js" : ".txt"), contenu_numero(i)});
  return f;
}

TEST(TableInterface, ToutFichierSeRetrouveAvecSesOctetsQuelQueSoitLeNombre) {
  for (std::size_t n : {1u, 2u, 5u, 6u, 11u, 160u, 347u}) {
    SCOPED_TRACE(n);
    auto fichiers = fichiers_numerotes(n);
    auto t = table_essai(fichiers);
    ASSERT_TRUE(t);
    // One displacement per started group of five files: 5 files need 1, 6 need 2, 11 need 3 and
    // 347 need 70.
    EXPECT_EQ(t->table().deplacements.size(), (n + 4) / 5);
    ASSERT_EQ(t->table().entrees.size(), n);
    for (std::size_t i = 0; i < n; ++i) {
      const auto& f = fichiers[i];
      // Where the construction placed the key is where the lookup goes.
      const EntreeTable* e = trouver_entree(t->table(), f.chemin);
      ASSERT_NE(e, nullptr) << f.chemin;
      EXPECT_EQ(std::size_t(e - t->table().entrees.data()), t->construite.index.positions[i]) << f.chemin;
      auto octets = lire_fichier_interface(t->table(), f.chemin);
      ASSERT_TRUE(octets) << f.chemin;
      EXPECT_EQ(*octets, f.contenu) << f.chemin;
    }
    // Near misses must fail even with n = 1, where the single entry is /index.html, so a lookup
    // has to compare the full path and not rely on the computed position.
    EXPECT_FALSE(lire_fichier_interface(t->table(), "/INDEX.HTML"));
    EXPECT_FALSE(lire_fichier_interface(t->table(), "/index.htm"));
    EXPECT_FALSE(lire_fichier_interface(t->table(), "index.html"));
  }
}

TEST(TableInterface, ConstructionReproductible) {
  auto a = table_essai(fichiers_numerotes(40));
  auto b = table_essai(fichiers_numerotes(40));
  ASSERT_TRUE(a && b);
  // Equal input must give the same seed, layout and generated source, so nothing that shows in the
  // result may depend on chance or on memory addresses.
  EXPECT_EQ(a->construite.index.graine, b->construite.index.graine);
  EXPECT_EQ(a->construite.chemins, b->construite.chemins);
  EXPECT_EQ(a->construite.flux, b->construite.flux);
  EXPECT_EQ(generateur::source_table(a->construite, std::string(4096, 'x')),
            generateur::source_table(b->construite, std::string(4096, 'x')));
}

TEST(TableInterface, ConstructionRefuseUneInterfaceInvalide) {
  struct Cas {
    const char* nom;
    std::vector<FichierInterface> fichiers;
  };
  // In the duplicate and missing-slash cases /index.html is present, so the refusal must come from
  // the fault named. An index.html in a subfolder does not count as the page.
  const Cas cas[] = {
      {"sans page", {{"/app.js", "x"}}},
      {"page hors racine", {{"/sous/index.html", "x"}}},
      {"chemin en double", {{"/index.html", "a"}, {"/a.js", "1"}, {"/a.js", "2"}}},
      {"chemin sans barre", {{"/index.html", "a"}, {"a.js", "1"}}},
      {"aucun fichier", {}},
  };
  for (const auto& c : cas) EXPECT_FALSE(generateur::construire_table(c.fichiers)) << c.nom;
}

TEST(TableInterface, EmpreintesDesScriptsTrieesEtSeulementPourLesJs) {
  // /b.js comes before /a.js in the input, but the hash of the empty /a.js begins with 4, which
  // sorts before C. The .js.map and .mjs files add no hash.
  auto t = table_essai({{"/index.html", "p"},
                        {"/b.js", "console.log(1)"},
                        {"/a.js", ""},
                        {"/a.js.map", "{}"},
                        {"/c.mjs", "x"}});
  ASSERT_TRUE(t);
  // base64(SHA-256("")) and base64(SHA-256("console.log(1)")).
  const std::vector<std::string_view> attendues = {"'sha256-47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU='",
                                                   "'sha256-CihokcEcBW4atb/CW/XWsvWwbTjqwQlE9nj9ii5ww5M='"};
  EXPECT_EQ(std::vector<std::string_view>(t->table().hachages_scripts.begin(), t->table().hachages_scripts.end()),
            attendues);
  EXPECT_TRUE(hachages_page(t->table(), "/index.html").empty());
  EXPECT_TRUE(hachages_page(t->table(), "/autre.html").empty());
}

TEST(TableInterface, FluxAbimeCompteCommeAbsent) {
  auto t = table_essai({{"/index.html", "<p>page</p>"}, {"/a.js", std::string(10000, 'a') + "fin"}});
  ASSERT_TRUE(t);
  const EntreeTable* e = trouver_entree(t->table(), "/a.js");
  ASSERT_NE(e, nullptr);
  const std::string flux(t->table().flux.substr(e->debut, e->taille));
  struct Cas {
    const char* nom;
    std::string flux;
  };
  const Cas cas[] = {
      {"coupé d’un octet", flux.substr(0, flux.size() - 1)},
      {"coupé de moitié", flux.substr(0, flux.size() / 2)},
      {"vide", ""},
      {"suivi d’un octet", flux + "x"},
      {"octets quelconques", std::string("\xff\xff\xff\xff\xff\xff", 6)},
  };
  // The intact stream has to decode, otherwise the refusals below would say nothing about the
  // damage.
  ASSERT_TRUE(decomprimer_brotli(flux));
  for (const auto& c : cas) EXPECT_FALSE(decomprimer_brotli(c.flux)) << c.nom;
  // The same damage inside the table: the file is absent.
  EntreeTable coupee = *e;
  coupee.taille -= 1;
  TableInterface abimee = t->table();
  std::vector<EntreeTable> entrees(abimee.entrees.begin(), abimee.entrees.end());
  // The copied table still views the original entries, so this subtraction gives e's slot. It has
  // to come before abimee.entrees is set to the edited vector, whose data lies elsewhere.
  entrees[std::size_t(e - abimee.entrees.data())] = coupee;
  abimee.entrees = entrees;
  EXPECT_FALSE(lire_fichier_interface(abimee, "/a.js"));
  EXPECT_TRUE(lire_fichier_interface(abimee, "/index.html"));
}

// A small interface with one file of each kind the serving distinguishes.
std::vector<FichierInterface> interface_essai() {
  // /donnees has PNG bytes but no extension, and /faux.png has the extension but plain text
  // inside. Together they show that a known extension decides the type and that the content is
  // consulted when there is none.
  return {
      {"/index.html", "<!doctype html><p>accueil</p>"},
      {"/assets/index-AbCd1234.js", "export const x = 1;\n"},
      {"/assets/index-AbCd1234.js.map", "{\"version\":3}"},
      {"/assets/index-EfGh5678.css", "body{margin:0}"},
      {"/icones/logo.png", PNG},
      {"/demo-photos/01-montagnes.webp", std::string("RIFF\x10\0\0\0WEBPVP8 ", 16) + "donnees"},
      {"/donnees", PNG},
      {"/faux.png", "ceci n’est pas une image"},
      {"/manifest.webmanifest", "{\"name\":\"VeltoSuite\"}"},
      {"/aide.html", "<p>aide</p>"},
      {"/guide/index.html", "<p>guide</p>"},
  };
}

TEST(TableInterface, ServirTrouveLeFichierSaVariantePageOuLaPage) {
  auto t = table_essai(interface_essai());
  ASSERT_TRUE(t);
  const std::string accueil = "<!doctype html><p>accueil</p>";
  struct Cas {
    const char* chemin;
    std::string corps;
    const char* type;
    bool politique;
  };
  // A path gains a missing leading slash and loses one trailing slash, then is looked up as it
  // stands, then with .html or /index.html appended; last, the root page answers. So /guide/
  // becomes /guide and finds /guide/index.html, while /boite/reception gets the root page with
  // status 200, not 404.
  const Cas cas[] = {
      {"/", accueil, "text/html", true},
      {"", accueil, "text/html", true},
      {"/index.html", accueil, "text/html", true},
      {"/index.html/", accueil, "text/html", true},
      {"/assets/index-AbCd1234.js", "export const x = 1;\n", "text/javascript", false},
      {"/assets/index-AbCd1234.js/", "export const x = 1;\n", "text/javascript", false},
      {"assets/index-AbCd1234.js", "export const x = 1;\n", "text/javascript", false},
      // Only one trailing "/" is removed.
      {"/assets/index-AbCd1234.js//", accueil, "text/html", true},
      {"/assets/index-EfGh5678.css", "body{margin:0}", "text/css", false},
      {"/icones/logo.png", PNG, "image/png", false},
      {"/demo-photos/01-montagnes.webp", std::string("RIFF\x10\0\0\0WEBPVP8 ", 16) + "donnees", "image/webp", false},
      {"/donnees", PNG, "image/png", false},
      {"/faux.png", "ceci n’est pas une image", "image/png", false},
      {"/manifest.webmanifest", "{\"name\":\"VeltoSuite\"}", "application/manifest+json", false},
      {"/assets/index-AbCd1234.js.map", "{\"version\":3}", "application/json", false},
      {"/aide", "<p>aide</p>", "text/html", true},
      {"/guide", "<p>guide</p>", "text/html", true},
      {"/guide/", "<p>guide</p>", "text/html", true},
      // Routes of the interface and paths differing in case fall back to the page.
      {"/boite/reception", accueil, "text/html", true},
      {"/ASSETS/index-AbCd1234.js", accueil, "text/html", true},
      {"/Index.html", accueil, "text/html", true},
      {"/%69ndex.html", accueil, "text/html", true},
  };
  for (const auto& c : cas) {
    SCOPED_TRACE(c.chemin);
    auto r = servir_requete(t->table(), c.chemin);
    EXPECT_EQ(r.statut, 200);
    EXPECT_EQ(r.corps, c.corps);
    EXPECT_EQ(r.type_contenu, c.type);
    EXPECT_EQ(a_entete(r.entetes, "Content-Security-Policy"), c.politique);
    EXPECT_EQ(entete(r.entetes, "Access-Control-Allow-Origin"), "velto://localhost");
  }
}

TEST(TableInterface, ChaqueRequeteDecompresseAnew) {
  auto t = table_essai(interface_essai());
  ASSERT_TRUE(t);
  auto a = servir_requete(t->table(), "/assets/index-AbCd1234.js");
  auto b = servir_requete(t->table(), "/assets/index-AbCd1234.js");
  // Serving a file must leave the table unchanged, so a second request gives the same bytes.
  EXPECT_EQ(a.corps, b.corps);
}

TEST(TableInterface, PageAbimeeDonne500EnTexteSeulementQuandRienNeRepond) {
  auto t = table_essai(interface_essai());
  ASSERT_TRUE(t);
  // The stream of index.html cut in half; every other entry untouched.
  std::vector<EntreeTable> entrees(t->table().entrees.begin(), t->table().entrees.end());
  for (auto& e : entrees)
    if (e.chemin == "/index.html") e.taille /= 2;
  TableInterface abimee = t->table();
  abimee.entrees = entrees;
  ASSERT_FALSE(lire_fichier_interface(abimee, "/index.html"));

  // Each of these paths ends at the damaged root page, by name or by fallback. The failure must
  // show as 500 in plain text, without the page's policy header.
  for (const char* chemin : {"/", "", "/boite/reception", "/index.html", "/Index.html"}) {
    SCOPED_TRACE(chemin);
    auto r = servir_requete(abimee, chemin);
    EXPECT_EQ(r.statut, 500);
    EXPECT_EQ(r.type_contenu, "text/plain");
    EXPECT_FALSE(r.corps.empty());
    EXPECT_FALSE(a_entete(r.entetes, "Content-Security-Policy"));
  }
  // Whole files are still found, directly or as a page variant.
  for (const char* chemin : {"/aide", "/guide/", "/assets/index-EfGh5678.css"}) {
    auto r = servir_requete(abimee, chemin);
    EXPECT_EQ(r.statut, 200) << chemin;
  }
}

}  // namespace
}  // namespace velto::configuration
