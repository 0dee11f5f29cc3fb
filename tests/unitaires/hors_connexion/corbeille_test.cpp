// The local trash: which removals are carried out, where the items go, and
// what is never replaced or reached through a link.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "aide/hors_connexion/aide_local.hpp"
#include "commun/utf8.hpp"

namespace velto::hors_connexion {
namespace {

using namespace essais;

// Relative to the root of the pair and ending in a slash, so that a test appends the item's path.
// The name stops at the minute, which is why two passes can share the folder.
const std::string CORBEILLE = ".veltosuite-corbeille/14-12 à 09h05/";
// The part of the problem line that follows the quoted path.
const std::string ECHEC = "Impossible de le mettre à la corbeille (ouvert dans un logiciel ?).";

// The whole tree is compared, folders being the keys that end in a slash. The item keeps its
// parent folders inside the trash, and the source folders it leaves empty stay where they were.
TEST(Corbeille, GardeLeCheminRelatifEtOublieLElement) {
  PaireLocale p;
  p.connu("Projets/2024/devis.pdf", "devis");
  // The key stands for an announcement made by the previous pass. Without it the file would stay
  // in place, as in the first case of CeQuiResteEnPlace.
  auto c = p.contexte({"pc:Projets/2024/devis.pdf"});
  mettre_a_la_corbeille({"Projets/2024/devis.pdf"}, *c);
  EXPECT_EQ(arbre(p.t.chemin()), (std::map<std::string, std::string>{
                                     {".veltosuite-corbeille/", ""},
                                     {".veltosuite-corbeille/14-12 à 09h05/", ""},
                                     {".veltosuite-corbeille/14-12 à 09h05/Projets/", ""},
                                     {".veltosuite-corbeille/14-12 à 09h05/Projets/2024/", ""},
                                     {".veltosuite-corbeille/14-12 à 09h05/Projets/2024/devis.pdf", "devis"},
                                     {"Projets/", ""},
                                     {"Projets/2024/", ""},
                                 }));
  EXPECT_FALSE(c->connus.valeur.fichiers.contains("Projets/2024/devis.pdf"));
  EXPECT_EQ(c->gestes.valeur, 1u);
  EXPECT_TRUE(c->en_suspens.valeur.empty());
}

// The second pass finds a.txt already in the folder of that minute and takes the next free name,
// "2 - a.txt", so the first copy keeps its content.
TEST(Corbeille, DeuxPassagesDeLaMemeMinute) {
  PaireLocale p;
  p.connu("a.txt", "premier");
  p.corbeille({"a.txt"});
  p.connu("a.txt", "second");
  p.corbeille({"a.txt"});
  EXPECT_EQ(lire_fichier(p.t / (CORBEILLE + "a.txt")), "premier");
  EXPECT_EQ(lire_fichier(p.t / (CORBEILLE + "2 - a.txt")), "second");
}

// Left in place, pending, without a text: the next pass plans again.
TEST(Corbeille, CeQuiResteEnPlace) {
  // Each setup spoils one condition for removing a.txt: the confirmation, the size or date
  // recorded at the scan, the known entry, the exact name on disk, or its being a real file.
  struct Cas {
    const char* quoi;
    std::function<void(PaireLocale&)> preparer;
    bool confirme = true;
  } cas[] = {
      {"première annonce", [](PaireLocale& p) { p.connu("a.txt"); }, false},
      {"taille changée après le scan", [](PaireLocale& p) { p.connu("a.txt"); ecrire(p.t / "a.txt", "xy"); }},
      {"date changée après le scan", [](PaireLocale& p) { p.connu("a.txt"); dater_ms(p.t / "a.txt", AVANT_SCAN + 1); }},
      {"inconnu de la paire", [](PaireLocale& p) { ecrire(p.t / "a.txt", "x"); }},
      {"déjà parti", [](PaireLocale& p) { p.connus["a.txt"] = Connu{}; }},
      {"sous une autre casse", [](PaireLocale& p) { p.connu("A.txt"); p.connus["a.txt"] = p.connus["A.txt"]; }},
      {"un lien à sa place",
       [](PaireLocale& p) {
         p.connu("b.txt");
         // The link gets the known entry of its own target. Size and date read through the link
         // would then match, which leaves the link itself as the reason to refuse.
         p.connus["a.txt"] = p.connus["b.txt"];
         fs::create_symlink(p.t / "b.txt", p.t / "a.txt");
       }},
  };
  for (const auto& c : cas) {
    PaireLocale p;
    c.preparer(p);
    // Taken after the setup and before the pass. The later comparison covers folders too, so even
    // an empty trash folder left behind would fail the case.
    const auto avant = arbre(p.t.chemin());
    auto ctx = p.contexte(c.confirme ? std::set<std::string>{"pc:a.txt"} : std::set<std::string>{});
    mettre_a_la_corbeille({"a.txt"}, *ctx);
    EXPECT_EQ(arbre(p.t.chemin()), avant) << c.quoi;
    EXPECT_EQ(ctx->en_suspens.valeur, std::set<std::string>{"a.txt"}) << c.quoi;
    EXPECT_TRUE(ctx->problemes.valeur.empty()) << c.quoi;
    // The known entries must survive untouched, since they are what the next pass compares the
    // disk with.
    EXPECT_EQ(ctx->connus.valeur.fichiers, p.connus) << c.quoi;
  }
}

// A folder moves in one piece or not at all. Known files that have vanished do not hold it back
// and a file unknown to the pair goes along, but one modified file at any depth keeps the whole
// folder, its unchanged files included.
TEST(Corbeille, DossierEntier) {
  struct Cas {
    const char* quoi;
    bool un_fichier_modifie;
  } cas[] = {{"fichiers inchangés ou partis", false}, {"un fichier modifié", true}};
  for (const auto& c : cas) {
    PaireLocale p;
    p.connu("d/a.txt", "a");
    p.connu("d/s/b.txt", "b");
    // Known to the pair but never written to disk, which is how a file that disappeared looks to
    // the pass.
    p.connus["d/parti.txt"] = Connu{"e", 1, 1, 1};
    p.connus["d/parti/c.txt"] = Connu{"e", 1, 1, 1};  // gone with its folder
    ecrire(p.t / "d/nouveau.txt", "n");
    // Two bytes against the one recorded for "b", so the change shows in the size whatever the
    // date of the new write.
    if (c.un_fichier_modifie) ecrire(p.t / "d/s/b.txt", "bb");
    auto ctx = p.corbeille({"d"});
    EXPECT_EQ(fs::exists(p.t / "d"), c.un_fichier_modifie) << c.quoi;
    EXPECT_EQ(fs::exists(p.t / (CORBEILLE + "d/nouveau.txt")), !c.un_fichier_modifie) << c.quoi;
    EXPECT_EQ(fs::exists(p.t / (CORBEILLE + "d/s/b.txt")), !c.un_fichier_modifie) << c.quoi;
    EXPECT_EQ(ctx->connus.valeur.fichiers.contains("d/a.txt"), c.un_fichier_modifie) << c.quoi;
    EXPECT_EQ(ctx->en_suspens.valeur.contains("d"), c.un_fichier_modifie) << c.quoi;
    EXPECT_TRUE(ctx->problemes.valeur.empty()) << c.quoi;
  }
}

// The free name is chosen first and the move comes later, so a file may appear there in between.
// The move has to fail on an existing target instead of replacing it, after which the next name is
// tried.
TEST(Corbeille, UnFichierSurgiAuNomChoisiResteIntact) {
  PaireLocale p;
  p.connu("a.txt", "mien");
  // Must be in place before the pass starts, as it acts while the pass is running.
  FichierSurgi surgi("surgi entre-temps");
  p.corbeille({"a.txt"});
  EXPECT_EQ(surgi.surgi, "a.txt");
  EXPECT_EQ(lire_fichier(p.t / (CORBEILLE + "a.txt")), "surgi entre-temps");
  EXPECT_EQ(lire_fichier(p.t / (CORBEILLE + "2 - a.txt")), "mien");
}

// In the first case the move would write through the trash link, in the second the item would be
// read through the link "docs". Both lead to a folder outside the pair, which must keep its
// content.
TEST(Corbeille, JamaisAuTraversDUnLien) {
  struct Cas {
    const char* quoi;
    std::string lien, relatif;
  } cas[] = {
      {"la corbeille est un lien", ".veltosuite-corbeille", "a.txt"},
      {"le dossier de l'élément est un lien", "docs", "docs/a.txt"},
  };
  for (const auto& c : cas) {
    PaireLocale p;
    DossierTemporaire dehors;
    ecrire(dehors / "a.txt", "dehors");
    p.connu("a.txt", "dedans");
    // Six bytes is also the size of "dehors", so the recorded size cannot be what tells the
    // outside file from the known one.
    p.connus["docs/a.txt"] = Connu{"e", 6, std::uint64_t(AVANT_SCAN), 6};
    fs::create_directory_symlink(dehors.chemin(), p.t / c.lien);
    const auto avant = arbre(p.t.chemin());
    auto ctx = p.corbeille({c.relatif});
    EXPECT_EQ(arbre(dehors.chemin()), (std::map<std::string, std::string>{{"a.txt", "dehors"}})) << c.quoi;
    EXPECT_EQ(arbre(p.t.chemin()), avant) << c.quoi;
    // Unlike the cases left in place without a text, a link on the way is reported to the user.
    // The entry also stays known, because nothing was removed.
    EXPECT_EQ(ctx->problemes.valeur, std::vector<std::string>{fmt::format("« {} » : {}", c.relatif, ECHEC)}) << c.quoi;
    EXPECT_TRUE(ctx->connus.valeur.fichiers.contains(c.relatif)) << c.quoi;
  }
}

TEST(Corbeille, NomsDansLaCorbeille) {
  // "é" takes two bytes in UTF-8, so the loop ends at 250 bytes and ".pdf" brings the name to 254.
  // It fits within 255 by itself but no longer does with a number in front.
  const std::string long_nom = [] {
    std::string s;
    while (s.size() < 249) s += "é";
    return s + ".pdf";  // 254 bytes
  }();
  EXPECT_EQ(dossier_de_corbeille("14-12 09h05"), "14-12 à 09h05");
  // The first attempt keeps the plain name, and numbering starts with the second.
  EXPECT_EQ(nom_dans_la_corbeille("a.txt", 1), "a.txt");
  EXPECT_EQ(nom_dans_la_corbeille("a.txt", 2), "2 - a.txt");
  // The prefix "2 - " would make 258 bytes and "1000 - " 261, so the stem has to be cut while the
  // extension stays. For 2 there are 247 bytes left for the stem, an odd number: a cut at that
  // byte would split an "é", hence the check for valid UTF-8.
  for (unsigned n : {2u, 1000u}) {
    auto nom = nom_dans_la_corbeille(long_nom, n);
    EXPECT_LE(nom.size(), 255u) << n;
    EXPECT_TRUE(utf8_valide(nom)) << n;
    EXPECT_TRUE(nom.starts_with(fmt::format("{} - éé", n))) << n;
    EXPECT_TRUE(nom.ends_with("é.pdf")) << n;
  }
}

}  // namespace
}  // namespace velto::hors_connexion
