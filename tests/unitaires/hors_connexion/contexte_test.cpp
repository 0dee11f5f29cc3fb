// The pass context: pending items and problems, forgetting, deletion keys and
// local paths.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "hors_connexion/contexte.hpp"

namespace velto::hors_connexion {
namespace {

using GE = ErreurDav::Genre;

// Both arguments default to empty, so a test that needs no earlier state calls this bare. The
// context takes over the pass data and the folder map by move, so a caller's own variable must not
// be read afterwards.
std::unique_ptr<ContextePassage> contexte(DonneesPassage d = {}, std::map<std::string, std::string> dossiers = {}) {
  return std::make_unique<ContextePassage>(std::move(d), std::move(dossiers));
}

// Recording an item always leaves it pending, while the texts depend on the kind of error. An
// absent item adds no text, a local or precondition error adds a line that quotes the path, and a
// transient one fills the passing error instead of the problem list.
TEST(ContextePassage, NoterProbleme) {
  struct Cas {
    const char* quoi;
    std::vector<std::optional<ErreurDav>> issues;  // one per item "p0", "p1"…
    std::size_t problemes;
    std::optional<std::string> premier_probleme, erreur_passagere;
  } cas[] = {
      {"sans échec", {std::nullopt}, 0, {}, {}},
      {"absent", {ErreurDav{GE::Absent, ""}}, 0, {}, {}},
      {"local", {ErreurDav{GE::Locale, "Disque plein."}}, 1, "« p0 » : Disque plein.", {}},
      {"précondition", {ErreurDav{GE::Precondition, ""}}, 1,
       "« p0 » : Le fichier a changé sur le Cloud pendant l’envoi.", {}},
      {"deux injoignables", {ErreurDav{GE::Transitoire, "un"}, ErreurDav{GE::Transitoire, "deux"}}, 0, {},
       "Cloud injoignable : un"},
  };
  for (const auto& c : cas) {
    auto ctx = contexte();
    // Paths differ from one issue to the next because pending items form a set: a repeated path
    // would be counted once and the size check below would fail.
    for (std::size_t i = 0; i < c.issues.size(); ++i) noter_probleme(*ctx, fmt::format("p{}", i), c.issues[i]);
    EXPECT_EQ(ctx->en_suspens.valeur.size(), c.issues.size()) << c.quoi;
    EXPECT_EQ(ctx->problemes.valeur.size(), c.problemes) << c.quoi;
    if (c.premier_probleme) {
      EXPECT_EQ(ctx->problemes.valeur.front(), *c.premier_probleme) << c.quoi;
    }
    // The first transient error is kept. With "un" then "deux" the value stays "Cloud injoignable
    // : un".
    EXPECT_EQ(ctx->erreur_passagere.valeur, c.erreur_passagere) << c.quoi;
  }
}

// The cap applies to the texts and not to the pending items. Of the 51 calls, p0 to p49 fill the
// list, so p50 gets no line yet must still be pending.
TEST(ContextePassage, CinquanteProblemesAuPlus) {
  auto ctx = contexte();
  for (int i = 0; i < 51; ++i) noter_probleme(*ctx, fmt::format("p{}", i), ErreurDav{GE::Definitive, "non"});
  EXPECT_EQ(ctx->problemes.valeur.size(), 50u);
  EXPECT_EQ(ctx->problemes.valeur.back(), "« p49 » : non");
  EXPECT_TRUE(ctx->en_suspens.valeur.contains("p50"));
}

// A subtree is the path itself plus what starts with it and a slash. In byte order a space sorts
// before "/" and letters after it, so "a b" falls between "a" and "a/b": a removal that took one
// contiguous run starting at "a" would go wrong.
TEST(ContextePassage, OublierSousArbre) {
  DonneesPassage d;
  for (auto p : {"a", "a/b", "a/b/c", "ab", "a b", "b"}) d.connus_au_depart[p] = Connu{};
  auto ctx = contexte(std::move(d), {{"a", ""}, {"a/b", ""}, {"ab", ""}});
  oublier_sous_arbre(*ctx, "a");
  std::vector<std::string> fichiers, dossiers;
  for (const auto& [p, c] : ctx->connus.valeur.fichiers) fichiers.push_back(p);
  for (const auto& [p, c] : ctx->connus.valeur.dossiers) dossiers.push_back(p);
  EXPECT_EQ(fichiers, (std::vector<std::string>{"a b", "ab", "b"}));
  EXPECT_EQ(dossiers, (std::vector<std::string>{"ab"}));
  EXPECT_EQ(ctx->donnees.connus_au_depart.size(), 6u);  // the pass's starting state stays as it was

  // The return value tells whether an entry was there, so the second call on the same path gives
  // false.
  auto gone = oublier_fichier(ctx->connus.valeur.fichiers, "ab");
  EXPECT_TRUE(gone);
  EXPECT_FALSE(oublier_fichier(ctx->connus.valeur.fichiers, "ab"));
}

// A deletion is confirmed when the previous pass announced the same key, which joins side and
// path. "pc:a.txt" therefore confirms nothing for the Cloud side of a.txt.
TEST(ContextePassage, SuppressionsConfirmees) {
  DonneesPassage d;
  d.suppressions_precedentes = {"pc:a.txt", "cloud:b/c.txt"};
  auto ctx = contexte(std::move(d));
  EXPECT_EQ(cote_suppression(CoteSuppression::Pc, "Projets/2024/devis.pdf"), "pc:Projets/2024/devis.pdf");
  EXPECT_TRUE(suppression_confirmee(*ctx, CoteSuppression::Pc, "a.txt"));
  EXPECT_FALSE(suppression_confirmee(*ctx, CoteSuppression::Cloud, "a.txt"));
  EXPECT_TRUE(suppression_confirmee(*ctx, CoteSuppression::Cloud, "b/c.txt"));
}

// Empty, "." and ".." segments are dropped rather than resolved: "a//b/../c" becomes a/b/c and not
// a/c. That way no relative path climbs above the root, and an empty one gives the root itself.
TEST(ContextePassage, CheminLocal) {
  struct Cas {
    std::string relatif, attendu;
  } cas[] = {
      {"a//b/../c", "/r/a/b/c"},
      {"", "/r"},
      {"../../etc/passwd", "/r/etc/passwd"},
      {"./x/", "/r/x"},
  };
  for (const auto& c : cas) EXPECT_EQ(chemin_local("/r", c.relatif), fs::path(c.attendu)) << c.relatif;
}

}  // namespace
}  // namespace velto::hors_connexion
