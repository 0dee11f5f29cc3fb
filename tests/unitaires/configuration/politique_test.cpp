/*
 * Follows a Content-Security-Policy from the configured text, through etendre_politique, which
 * adds hashes and nonces for a page, to the header that servir_requete sends. The cases on
 * etendre_politique use short hand-written pages, while two others read the interface folder from
 * disk and compare it with what is served, so that folder and the compiled-in table have to match.
 * lire_politique splits a policy so that single directives can be compared.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <regex>
#include <string>
#include <vector>

#include "commun/base64.hpp"
#include "commun/crypto.hpp"
#include "configuration/contexte.hpp"
#include "configuration/politique.hpp"
#include "outils_essai.hpp"
#include "velto/reglages.hpp"
#include "chemins_essais.hpp"

namespace velto::configuration {
namespace {

using essais::entete;
using essais::lire_politique;

// These directives must reach the page exactly as configured. script-src is not among them because
// the configured text has none; it is added while serving, and makes the nine directives counted
// below.
const char* const DIRECTIVES_CONFIGUREES[] = {"default-src", "img-src",     "media-src", "style-src",
                                              "font-src",    "connect-src", "frame-src", "object-src"};

TEST(PolitiqueContenu, TexteConfigureDesReglagesDEssai) {
  if (!reglages::essais) GTEST_SKIP() << "the expected hosts are those of a test build";
  EXPECT_EQ(politique_configuree(),
            "default-src 'self'; "
            "img-src 'self' data: blob: asset: http://asset.localhost https:; "
            "media-src 'self' blob: asset: http://asset.localhost; "
            "style-src 'self' 'unsafe-inline'; "
            "font-src 'self' data:; "
            "connect-src 'self' ipc: velto-ipc://ipc.localhost https://cloud.nuage.test https://api.velto.test "
            "https://velto.test https://support.velto.test; "
            "frame-src 'none'; "
            "object-src 'none'");
}

// The page served from the compiled-in table, against the folder it was built from.
TEST(PolitiqueContenu, PageIntegreeListeLesEmpreintesDeSesScripts) {
  auto fichiers = generateur::lire_dossier_interface(velto::essais::dossier_interface());
  ASSERT_TRUE(fichiers) << fichiers.error();
  std::vector<std::string> attendues;
  // The hash covers the file's raw bytes, and base64 encodes the digest itself, not its
  // hexadecimal text, which is the form browsers compare.
  for (const auto& f : *fichiers)
    if (f.chemin.ends_with(".js")) attendues.push_back("'sha256-" + base64_encoder(sha256_octets(f.contenu)) + "'");
  ASSERT_FALSE(attendues.empty());
  // Directive values are compared as ordered lists, so the expected hashes are put in the sorted
  // order in which the page lists them.
  std::sort(attendues.begin(), attendues.end());

  for (const char* chemin : {"/", "", "/index.html"}) {
    SCOPED_TRACE(chemin);
    auto r = servir_requete(chemin);
    ASSERT_EQ(r.statut, 200);
    auto envoyee = lire_politique(entete(r.entetes, "Content-Security-Policy"));
    auto configuree = lire_politique(politique_configuree());
    EXPECT_EQ(envoyee.directives.size(), 9u);
    for (const char* nom : DIRECTIVES_CONFIGUREES) EXPECT_EQ(envoyee.directives[nom], configuree.directives[nom]) << nom;
    // Browsers ignore 'unsafe-inline' once a nonce or hash stands beside it, so style-src has to
    // arrive without either.
    EXPECT_EQ(envoyee.directives["style-src"], (std::vector<std::string>{"'self'", "'unsafe-inline'"}));
    std::vector<std::string> script = {"'self'"};
    script.insert(script.end(), attendues.begin(), attendues.end());
    EXPECT_EQ(envoyee.directives["script-src"], script);
  }
}

TEST(PolitiqueContenu, NoncesFraisPourChaqueMarqueDeScript) {
  const std::string page = std::string("<script nonce=\"") + std::string(NONCE_SCRIPT) + "\">a()</script>" +
                           "<script nonce=\"" + std::string(NONCE_SCRIPT) + "\">b()</script>";
  const std::vector<std::string_view> hachages = {"'sha256-AAA='", "'sha256-BBB='"};
  auto p = *etendre_politique(politique_configuree(), page, hachages, {});

  auto lue = lire_politique(p.politique);
  const auto& script = lue.directives["script-src"];
  // 'self', one nonce for each of the two marks, then the two hashes: 1 + 2 + 2 = 5.
  ASSERT_EQ(script.size(), 5u);
  EXPECT_EQ(script[0], "'self'");
  const std::regex nonce("'nonce-([0-9]{1,20})'");
  // The matches point into the strings held by lue, so lue must outlive the uses of m1 and m2,
  // down to the page comparison.
  std::smatch m1, m2;
  ASSERT_TRUE(std::regex_match(script[1], m1, nonce)) << script[1];
  ASSERT_TRUE(std::regex_match(script[2], m2, nonce)) << script[2];
  EXPECT_NE(m1[1], m2[1]);
  EXPECT_EQ(script[3], "'sha256-AAA='");
  EXPECT_EQ(script[4], "'sha256-BBB='");
  // The nonces replace the marks in the page, in the same order.
  EXPECT_EQ(p.texte, "<script nonce=\"" + m1[1].str() + "\">a()</script><script nonce=\"" + m2[1].str() +
                         "\">b()</script>");
  EXPECT_EQ(lue.directives["style-src"], (std::vector<std::string>{"'self'", "'unsafe-inline'"}));

  // Served again, the same page gets other nonces.
  auto encore = lire_politique(etendre_politique(politique_configuree(), page, hachages, {})->politique);
  EXPECT_NE(encore.directives["script-src"][1], script[1]);
}

// A nonce that cannot be drawn fails the page, whichever placeholder it was for.
TEST(PolitiqueContenu, NonceSansTirage) {
  const std::string script = "<script nonce=\"" + std::string(NONCE_SCRIPT) + "\"></script>";
  const std::string style = "<style nonce=\"" + std::string(NONCE_STYLE) + "\"></style>";
  // Each page has one mark more than the number beside it: two marks with 1, a single mark with 0.
  // The failure therefore falls on the last draw the page needs.
  for (const auto& [page, reussis] : {std::pair{script + script, 1u}, {script + style, 1u}, {style, 0u}}) {
    TiragesEnEchecPourEssais echec(reussis);
    auto p = etendre_politique(politique_configuree(), page, {}, {});
    ASSERT_FALSE(p) << page;
    EXPECT_EQ(p.error(), "Tirage aléatoire impossible.");
  }
}

TEST(PolitiqueContenu, ExtensionSelonMarquesEtEmpreintes) {
  const std::string base = "default-src 'self'; style-src 'self' 'unsafe-inline'";
  // The spans in Cas do not own their elements; this array has to live as long as the cases that
  // refer to it.
  const std::string_view une[] = {"'sha256-X='"};
  struct Cas {
    const char* nom;
    std::string politique;
    std::string page;
    std::span<const std::string_view> scripts;
    std::span<const std::string_view> styles;
    const char* attendue;  // with every nonce written as N
  };
  const std::string marque_style = std::string(NONCE_STYLE);
  // A missing script-src or style-src is created starting with 'self', even under default-src
  // 'none'. An existing script-src keeps its sources and gains 'self' only if it lacks it: a
  // directive holding one host becomes that host, 'self', 'sha256-X='. With no mark and no hash no
  // directive is added, but repeated blanks and empty directives still disappear.
  const Cas cas[] = {
      {"rien à ajouter", base, "<p>x</p>", {}, {}, "default-src 'self'; style-src 'self' 'unsafe-inline'"},
      {"empreintes seules", base, "<p>x</p>", une, {},
       "default-src 'self'; style-src 'self' 'unsafe-inline'; script-src 'self' 'sha256-X='"},
      {"nonce de style", base, "<style nonce=\"" + marque_style + "\"></style>", {}, {},
       "default-src 'self'; style-src 'self' 'unsafe-inline' 'nonce-N'"},
      {"script-src déjà là", "script-src https://a.test 'self'", "", une, {},
       "script-src https://a.test 'self' 'sha256-X='"},
      {"script-src sans 'self'", "script-src https://a.test", "", une, {},
       "script-src https://a.test 'self' 'sha256-X='"},
      {"empreintes de style", "default-src 'none'", "", {}, une,
       "default-src 'none'; style-src 'self' 'sha256-X='"},
      {"blancs et directives vides", "  default-src   'self' ;; img-src data: ;", "", {}, {},
       "default-src 'self'; img-src data:"},
  };
  const std::regex nonce("'nonce-[0-9]+'");
  for (const auto& c : cas) {
    auto p = *etendre_politique(c.politique, c.page, c.scripts, c.styles);
    EXPECT_EQ(std::regex_replace(p.politique, nonce, "'nonce-N'"), c.attendue) << c.nom;
    EXPECT_EQ(p.texte.find("__VELTO_NONCE_"), std::string::npos) << c.nom;
  }
}

TEST(PolitiqueContenu, SeulesLesPagesPortentLaPolitique) {
  auto fichiers = generateur::lire_dossier_interface(velto::essais::dossier_interface());
  ASSERT_TRUE(fichiers) << fichiers.error();
  for (const auto& f : *fichiers) {
    auto r = servir_requete(f.chemin);
    EXPECT_EQ(r.statut, 200) << f.chemin;
    // Equality holds for the HTML pages as well, so none of them may contain a nonce mark:
    // replacing it would change the body.
    EXPECT_EQ(r.corps, f.contenu) << f.chemin;
    // Comparing the two booleans checks both directions: the header is present on .html files and
    // absent from the rest.
    EXPECT_EQ(essais::a_entete(r.entetes, "Content-Security-Policy"), f.chemin.ends_with(".html")) << f.chemin;
  }
}

}  // namespace
}  // namespace velto::configuration
