// The write-out of a download: replacement, comparison, conflict copies, and
// what is never replaced or reached through a link.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "aide/hors_connexion/aide_local.hpp"
#include "commun/utf8.hpp"
#include "hors_connexion/ecriture.hpp"

namespace velto::hors_connexion {
namespace {

using namespace essais;

// 5 is the byte length of "local", the text used where the file is meant to be unchanged. The
// conflict cases write a longer text, so the state on disk differs from this one.
const EtatFichierLocal ETAT_CONNU{5, std::uint64_t(AVANT_SCAN)};

// The download of `relatif` received with `contenu` beside its target.
Resultat<EcritureFaite> telecharger(const PaireLocale& p, const std::string& relatif, std::string_view contenu,
                                    std::optional<EtatFichierLocal> attendu) {
  const fs::path cible = p.t / relatif;
  // The temporary file sits in the target's own folder, so putting it in place can be a rename
  // within one directory. For "d/sans extension" it is created inside "d".
  const std::string temporaire = "." + cible.filename().string() + ".veltosuite-telechargement";
  velto::essais::ecrire(cible.parent_path() / temporaire, contenu);
  return ecrire_telechargement(attendu, p.t.chemin(), relatif, temporaire, STAMP);
}

TEST(EcritureTelechargement, RemplaceCeQueLaPaireConnait) {
  // The expected state is what the pair last knew of the local file. A match allows replacement
  // without a copy. A missing file leaves nothing to preserve, so it is no conflict whether or not
  // a state was expected.
  struct Cas {
    const char* quoi;
    std::optional<std::string> local;
    std::optional<EtatFichierLocal> attendu;
  } cas[] = {
      {"local inchangé", "local", ETAT_CONNU},
      {"pas de fichier local", std::nullopt, std::nullopt},
      {"pas de fichier local, état attendu", std::nullopt, ETAT_CONNU},
  };
  for (const auto& c : cas) {
    // A new pair for each case keeps the exact tree comparison below free of files from the
    // previous one.
    PaireLocale p;
    if (c.local) ecrire(p.t / "Rapport.pdf", *c.local);
    auto r = telecharger(p, "Rapport.pdf", "du Cloud", c.attendu);
    ASSERT_TRUE(r) << c.quoi << " : " << r.error();
    EXPECT_EQ(r->copie, std::nullopt) << c.quoi;
    // The returned state has to equal a fresh stat of the target after the write; otherwise a
    // later comparison against it would see a local change that nobody made.
    EXPECT_EQ(r->fichier, stat_fichier_local(p.t / "Rapport.pdf")) << c.quoi;
    // Comparing the whole tree also proves that neither the temporary file nor a copy is left
    // behind.
    EXPECT_EQ(arbre(p.t.chemin()), (std::map<std::string, std::string>{{"Rapport.pdf", "du Cloud"}})) << c.quoi;
  }
}

TEST(EcritureTelechargement, CopiesDeConflit) {
  // The suffix goes before the last dot, so "archive.tar.gz" keeps "gz" as its extension. A
  // leading dot starts no extension, which is why ".bashrc" takes the suffix at its end. The copy
  // is reported relative to the pair's root, with its folder "d/".
  struct Cas {
    std::string cible, copie;
  } cas[] = {
      {"Rapport.pdf", "Rapport (conflit PC 14-12 09h05).pdf"},
      {".bashrc", ".bashrc (conflit PC 14-12 09h05)"},
      {"archive.tar.gz", "archive.tar (conflit PC 14-12 09h05).gz"},
      {"d/sans extension", "d/sans extension (conflit PC 14-12 09h05)"},
  };
  for (const auto& c : cas) {
    PaireLocale p;
    ecrire(p.t / c.cible, "modifié sur le PC");
    auto r = telecharger(p, c.cible, "du Cloud", ETAT_CONNU);
    ASSERT_TRUE(r) << c.cible << " : " << r.error();
    EXPECT_EQ(r->copie, c.copie);
    // The local text moves to the copy and the cloud text takes the original name, so both
    // versions survive.
    EXPECT_EQ(lire_fichier(p.t / c.copie), "modifié sur le PC");
    EXPECT_EQ(lire_fichier(p.t / c.cible), "du Cloud");
  }
}

TEST(EcritureTelechargement, SecondeCopieDeLaMinute) {
  PaireLocale p;
  ecrire(p.t / "Rapport.pdf", "un");
  // With no expected state, an existing local file of different content is unknown to the pair and
  // is set aside as a conflict copy.
  ASSERT_TRUE(telecharger(p, "Rapport.pdf", "Cloud 1", std::nullopt));
  ecrire(p.t / "Rapport.pdf", "deux");
  // STAMP is the same for both downloads, so the plain conflict name is already taken by "un". The
  // counter then gives "09h05 2" instead of overwriting that first copy.
  auto r = telecharger(p, "Rapport.pdf", "Cloud 2", std::nullopt);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->copie, "Rapport (conflit PC 14-12 09h05 2).pdf");
  EXPECT_EQ(arbre(p.t.chemin()), (std::map<std::string, std::string>{
                                     {"Rapport (conflit PC 14-12 09h05 2).pdf", "deux"},
                                     {"Rapport (conflit PC 14-12 09h05).pdf", "un"},
                                     {"Rapport.pdf", "Cloud 2"},
                                 }));
}

TEST(EcritureTelechargement, ComparaisonDesContenus) {
  // Seven bytes past one block, so the comparison has to go on to a second, partly filled block.
  const std::string gros(BLOC_COMPARAISON + 7, 'a');
  // No state is expected here, so the contents alone decide. The last-byte case differs in the
  // second block and the first-byte case in the first, which catches a comparison that stops early
  // or looks at the tail alone. Two empty files count as equal.
  struct Cas {
    const char* quoi;
    std::string local, cloud;
    bool copie;
  } cas[] = {
      {"égaux", "même", "même", false},
      {"égaux sur plusieurs blocs", gros, gros, false},
      {"vides", "", "", false},
      {"même taille, dernier octet", gros, gros.substr(0, gros.size() - 1) + "b", true},
      {"même taille, premier octet", gros, "b" + gros.substr(1), true},
      {"tailles différentes", gros, gros + "a", true},
  };
  for (const auto& c : cas) {
    PaireLocale p;
    ecrire(p.t / "f.bin", c.local);
    // Taken before the download, to show that equal contents keep the existing file and its state
    // rather than swapping in an identical one.
    const auto avant = stat_fichier_local(p.t / "f.bin");
    auto r = telecharger(p, "f.bin", c.cloud, std::nullopt);
    ASSERT_TRUE(r) << c.quoi << " : " << r.error();
    EXPECT_EQ(r->copie.has_value(), c.copie) << c.quoi;
    EXPECT_EQ(lire_fichier(p.t / "f.bin"), c.cloud) << c.quoi;
    EXPECT_EQ(arbre(p.t.chemin()).size(), c.copie ? 2u : 1u) << c.quoi;  // the temporary file is gone
    if (!c.copie) {
      EXPECT_EQ(r->fichier, avant) << c.quoi;  // the local file was left untouched
    }
  }
}

// A file created at the name a rename is about to take is never replaced.
TEST(EcritureTelechargement, UnFichierSurgiResteIntact) {
  // A file taking the copy's name pushes the local text on to the name numbered 2. A file
  // appearing at a target that was absent is treated as an unknown local file: different content
  // is set aside as a conflict copy, identical content is kept with no copy.
  struct Cas {
    const char* quoi;
    std::optional<std::string> local;
    std::string surgi_a, cloud;
    std::map<std::string, std::string> arbre;
    std::optional<std::string> copie;
  } cas[] = {
      {"au nom de la copie", "local", "Rapport (conflit PC 14-12 09h05).pdf", "Cloud",
       {{"Rapport (conflit PC 14-12 09h05).pdf", "surgi"},
        {"Rapport (conflit PC 14-12 09h05 2).pdf", "local"},
        {"Rapport.pdf", "Cloud"}},
       "Rapport (conflit PC 14-12 09h05 2).pdf"},
      {"à la cible absente", std::nullopt, "Rapport.pdf", "Cloud",
       {{"Rapport (conflit PC 14-12 09h05).pdf", "surgi"}, {"Rapport.pdf", "Cloud"}},
       "Rapport (conflit PC 14-12 09h05).pdf"},
      {"à la cible absente, même contenu", std::nullopt, "Rapport.pdf", "surgi", {{"Rapport.pdf", "surgi"}},
       std::nullopt},
  };
  for (const auto& c : cas) {
    PaireLocale p;
    if (c.local) ecrire(p.t / "Rapport.pdf", *c.local);
    // Set up after the local file is written and alive during the download. The name it records is
    // checked below, so a case cannot pass without the intrusion having happened where intended.
    FichierSurgi surgi("surgi");
    auto r = telecharger(p, "Rapport.pdf", c.cloud, std::nullopt);
    ASSERT_TRUE(r) << c.quoi << " : " << r.error();
    EXPECT_EQ(surgi.surgi, c.surgi_a) << c.quoi;
    EXPECT_EQ(arbre(p.t.chemin()), c.arbre) << c.quoi;
    EXPECT_EQ(r->copie, c.copie) << c.quoi;
  }
}

TEST(EcritureTelechargement, JamaisAuTraversDUnLien) {
  PaireLocale p;
  DossierTemporaire dehors;
  ecrire(dehors / "Rapport.pdf", "à moi");
  // The temporary file is reachable through the link, so the failure comes from the link itself
  // and not from a missing download.
  velto::essais::ecrire(dehors / ".Rapport.pdf.veltosuite-telechargement", "du Cloud");
  fs::create_directory_symlink(dehors.chemin(), p.t / "docs");
  const auto avant = arbre(dehors.chemin());
  auto r = ecrire_telechargement(std::nullopt, p.t.chemin(), "docs/Rapport.pdf", ".Rapport.pdf.veltosuite-telechargement",
                                 STAMP);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().starts_with("Écriture impossible sur le PC : ")) << r.error();
  // The refusal must leave the outside folder exactly as it was, temporary file included.
  EXPECT_EQ(arbre(dehors.chemin()), avant);
}

TEST(EcritureTelechargement, NomLongEnConflit) {
  // "é" takes two bytes in UTF-8, so 123 of them make 246 bytes, and a cut at an odd offset would
  // split a character.
  std::string nom;
  while (nom.size() < 246) nom += "é";
  nom += ".pdf";  // 250 bytes
  PaireLocale p;
  ecrire(p.t / nom, "local");
  // A short temporary name is used directly, because the helper's prefix and suffix around a
  // 250-byte name would exceed the 255-byte limit for a file name.
  velto::essais::ecrire(p.t / ".t", "Cloud");
  auto r = ecrire_telechargement(std::nullopt, p.t.chemin(), nom, ".t", STAMP);
  ASSERT_TRUE(r) << r.error();
  ASSERT_TRUE(r->copie);
  // The 25-byte suffix would bring 250 bytes to 275. Keeping ".pdf" leaves 255 - 25 - 4 = 226
  // bytes for the stem, that is 113 whole "é".
  EXPECT_LE(r->copie->size(), 255u);
  EXPECT_TRUE(utf8_valide(*r->copie));
  EXPECT_TRUE(r->copie->ends_with(" (conflit PC 14-12 09h05).pdf")) << *r->copie;
  EXPECT_EQ(lire_fichier(p.t / *r->copie), "local");
}

TEST(EcritureTelechargement, NomsDeConflit) {
  // Number 1 is left out of the name; from 2 on it follows the time. In "fin." the extension is
  // the lone dot, which stays last. In the long case 230 bytes remain beside the suffix: "a." and
  // 228 times "x", for 255 in total.
  struct Cas {
    std::string nom;
    unsigned n;
    std::string copie;
  } cas[] = {
      {"Rapport.pdf", 1, "Rapport (conflit PC 14-12 09h05).pdf"},
      {"Rapport.pdf", 2, "Rapport (conflit PC 14-12 09h05 2).pdf"},
      {".bashrc", 1, ".bashrc (conflit PC 14-12 09h05)"},
      {"archive.tar.gz", 3, "archive.tar (conflit PC 14-12 09h05 3).gz"},
      {"fin.", 1, "fin (conflit PC 14-12 09h05)."},
      // An extension too long to keep is cut with the rest.
      {"a." + std::string(250, 'x'), 1, "a." + std::string(255 - 2 - 25, 'x') + " (conflit PC 14-12 09h05)"},
  };
  for (const auto& c : cas) EXPECT_EQ(nom_de_conflit(c.nom, STAMP, c.n), c.copie) << c.nom;
}

}  // namespace
}  // namespace velto::hors_connexion
