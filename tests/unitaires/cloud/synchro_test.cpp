// The folder-sync state: strict reading, the compact file, writes and their
// failures, the deferred writer, the summary and est_sous.
#include "cloud/synchro.hpp"

#include <sys/utsname.h>

#include <gtest/gtest.h>

#include "aide/aide_commune.hpp"
#include "aide/cloud/aide_synchro.hpp"

namespace velto::cloud {
namespace {

namespace fs = std::filesystem;
using essais_synchro::SynchroEssai;
using velto::essais::DossierTemporaire;

// The tests compare this text byte for byte, so the order of the keys and the lack of blanks are
// part of what is checked.
constexpr std::string_view DEFAUT =
    R"({"reglages":{"actif":false,"destination":"/Dossiers synchronisés"},"dossiers":[],"envoyes":{},)"
    R"("derniere_erreur":null,"dernier_passage":0,"ecartes":[]})";

// One bad detail refuses the whole text. A key may not appear twice, an object that is present
// must have its required fields, sizes must be whole and not negative, and nothing may follow the
// root object.
TEST(LectureEtatSynchro, FichiersRefusesEnEntier) {
  const char* refuses[] = {
      R"({"reglages":{"actif":true,"actif":false,"destination":"/a"}})",
      R"({"ecartes":[],"ecartes":[]})",
      R"({"reglages":{"actif":true}})",
      R"({"dossiers":[{"chemin":"/a"}]})",
      R"({"envoyes":{"/a":{"taille":1}}})",
      R"({"envoyes":{"/a":{"taille":-1,"modifie":0}}})",
      R"({"envoyes":{"/a":{"taille":1.5,"modifie":0}}})",
      R"({"envoyes":{"/a":{"taille":1,"modifie":0,"etag":3}}})",
      R"({"dernier_passage":"0"})",
      R"({"ecartes":[1]})",
      R"({"derniere_erreur":false})",
      R"({} x)",
      R"([])",
      "pas du JSON",
  };
  for (const char* t : refuses) EXPECT_FALSE(lire_etat_synchro(t)) << t;
}

TEST(LectureEtatSynchro, ClesAbsentesEtInconnues) {
  auto vide = lire_etat_synchro("{}");
  ASSERT_TRUE(vide) << vide.error();
  EXPECT_EQ(encoder_etat_synchro(*vide), DEFAUT);
  // Keys may come in another order, unknown ones are ignored at both levels, and a null tag or
  // name counts as absent.
  auto e = lire_etat_synchro(
      R"({"autre":1,"ecartes":["/g"],"envoyes":{"/b":{"modifie":2,"taille":1,"etag":null,"nom":null,"x":0}},)"
      R"("reglages":{"destination":"/D","actif":true}})");
  ASSERT_TRUE(e) << e.error();
  EXPECT_TRUE(e->reglages.actif);
  EXPECT_EQ(e->reglages.destination, "/D");
  EXPECT_FALSE(e->envoyes.at("/b").etag);
  EXPECT_EQ(e->ecartes, std::vector<std::string>{"/g"});
}

// Sent files come out sorted by path, so "/a" precedes "/z" although it was added second, and an
// absent tag or name leaves no key behind.
TEST(LectureEtatSynchro, EcritureCompacteDansSonOrdre) {
  Etat e;
  e.reglages = {true, "/Photos été"};
  e.dossiers = {{"/home/a/Été", "Été"}};
  e.envoyes["/z"] = {3, 4, std::nullopt, std::nullopt};
  e.envoyes["/a \"b\""] = {1, 2, "e1", "n1"};
  e.derniere_erreur = "raté";
  // The largest 64-bit value; it would lose its last digits if it passed through a double.
  e.dernier_passage = 18446744073709551615ull;
  e.ecartes = {"/gros"};
  const std::string attendu =
      R"({"reglages":{"actif":true,"destination":"/Photos été"},"dossiers":[{"chemin":"/home/a/Été","nom":"Été"}],)"
      R"("envoyes":{"/a \"b\"":{"taille":1,"modifie":2,"etag":"e1","nom":"n1"},"/z":{"taille":3,"modifie":4}},)"
      R"("derniere_erreur":"raté","dernier_passage":18446744073709551615,"ecartes":["/gros"]})";
  EXPECT_EQ(encoder_etat_synchro(e), attendu);
  auto relu = lire_etat_synchro(attendu);
  ASSERT_TRUE(relu) << relu.error();
  EXPECT_EQ(encoder_etat_synchro(*relu), attendu);
}

// A path is under itself, and otherwise the match must stop at a slash: "/ab" is not under "/a". A
// final slash on the folder counts, so "/a" is not under "/a/", and an empty folder contains
// nothing but the empty path.
TEST(EstSous, Chemins) {
  struct Cas {
    const char* chemin;
    const char* dossier;
    bool sous;
  } cas[] = {
      {"/a/b", "/a", true}, {"/a/b", "/a/", true}, {"/a", "/a", true},   {"/ab", "/a", false},
      {"/a", "/a/", false}, {"", "", true},        {"/a", "", false},    {"/A/b", "/a", false},
      {"/a/", "/a", true},  {"/", "/", true},      {"/x", "/", true},
  };
  for (const auto& c : cas) EXPECT_EQ(est_sous(c.chemin, c.dossier), c.sous) << c.chemin << " under " << c.dossier;
}

TEST_F(SynchroEssai, PremiereEcritureEtFichierIllisible) {
  ASSERT_TRUE(ecrire_etat_synchro());
  EXPECT_EQ(contenu(), std::string(DEFAUT));
  struct stat st;
  ASSERT_EQ(::stat(fichier().parent_path().c_str(), &st), 0);
  // The data folder is created for its owner alone.
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  // A file whose settings lack the destination loads as the default state.
  oublier_etat_synchro_pour_essais();
  velto::essais::ecrire(fichier(), R"({"reglages":{"actif":true},"dossiers":[{"chemin":"/a","nom":"a"}]})");
  // The call above dropped the state held in memory, so this reads the file again. The folder "/a"
  // is well formed, yet it is lost with the rest because the settings are incomplete.
  EXPECT_EQ(resumer_etat_synchro()["dossiers"], Json::array());
  ASSERT_TRUE(ecrire_etat_synchro());
  EXPECT_EQ(contenu(), std::string(DEFAUT));
}

TEST_F(SynchroEssai, EcrituresQuiEchouent) {
  // The file's place is a folder: the rename fails and the temporary file goes.
  fs::create_directories(fichier() / "occupe");
  auto r = ecrire_etat_synchro();
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().starts_with("Enregistrement impossible : ")) << r.error();
  EXPECT_FALSE(fs::exists(chemin_ecriture(fichier())));
  // Each obstacle is removed before the next is set up, so that each error message comes from a
  // single cause.
  fs::remove_all(fichier());

  // A folder where the temporary file should be written.
  fs::create_directories(chemin_ecriture(fichier()));
  r = ecrire_etat_synchro();
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().starts_with("Écriture impossible : ")) << r.error();
  fs::remove_all(chemin_ecriture(fichier()));

  // The data folder cannot be made.
  velto::essais::ecrire(donnees / "fichier", "x");
  // The data folder would have to be created below a plain file, which the system refuses.
  velto::essais::Variable ailleurs("XDG_DATA_HOME", (donnees / "fichier").string());
  r = ecrire_etat_synchro();
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().starts_with("Dossier de données inaccessible : ")) << r.error();
}

// The delay runs from the first change and later ones do not push it back. Three changes spaced by
// 300 ms use up 900 ms; advancing by the delay less 901 ms stops 1 ms short of it, and one more
// millisecond lets the write happen.
TEST_F(SynchroEssai, RafaleDeChangementsUneEcriture) {
  // The writer sleeps on the test clock in another thread. Advancing the clock before it has gone
  // to sleep would put its deadline later than the test expects.
  auto attendre_ecrivain = [&](int n) {
    velto::essais::attendre([&] { return horloge.en_attente() == n; });
  };
  for (int i = 0; i < 3; ++i) {
    {
      // The lock covers just the change and is released before marquer_etat_modifie is called.
      std::lock_guard l(verrou_etat_synchro());
      etat_synchro(l).dernier_passage = std::uint64_t(i + 1);
    }
    marquer_etat_modifie();
    attendre_ecrivain(1);
    horloge.avancer(std::chrono::milliseconds(300));
  }
  EXPECT_EQ(horloge.en_attente(), 1) << "one writer waits";
  horloge.avancer(DELAI_ECRITURE_SYNCHRO - std::chrono::milliseconds(901));
  // A pause in real time gives the writer thread a chance to write too early, should it have
  // woken.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(contenu()) << "written before 1.5 s";
  horloge.avancer(std::chrono::milliseconds(1));
  velto::essais::attendre([&] { return contenu(); });
  ASSERT_TRUE(contenu());
  // The file holds 3, the last value: the writer saves the state as it is on waking, not as it was
  // when the first change started it.
  EXPECT_NE(contenu()->find(R"("dernier_passage":3)"), std::string::npos) << *contenu();

  // A change after the writer woke starts a new one; a clean state is not written at exit.
  fs::remove(fichier());
  // The file has just been removed, so its absence afterwards proves that nothing was written.
  ecrire_etat_synchro_si_modifie();
  EXPECT_FALSE(contenu());
  attendre_ecrivain(0);
  marquer_etat_modifie();
  attendre_ecrivain(1);
  EXPECT_EQ(horloge.en_attente(), 1);
  // The second writer is still asleep and the clock has not moved, so this write does not wait for
  // the delay.
  ecrire_etat_synchro_si_modifie();
  EXPECT_TRUE(contenu()) << "a dirty state is written at exit";
}

TEST_F(SynchroEssai, Resume) {
  DossierTemporaire d;
  fs::create_directories(d / "present");
  {
    std::lock_guard l(verrou_etat_synchro());
    auto& e = etat_synchro(l);
    e.dossiers = {{(d / "present").string(), "present"}, {(d / "parti").string(), "parti"}};
    e.envoyes[(d / "present/a").string()] = {};
    e.envoyes[(d / "parti/b").string()] = {};
    // "partiel" begins like "parti" but lies in neither folder. It counts in the total of 3, while
    // each folder keeps 1.
    e.envoyes[(d / "partiel").string()] = {};
  }
  // The summary's `poste` is the machine's own node name, so the expected value is asked of the
  // system.
  struct utsname u;
  ASSERT_EQ(::uname(&u), 0);
  const Json attendu = {
      {"reglages", {{"actif", false}, {"destination", "/Dossiers synchronisés"}}},
      {"dossiers",
       {{{"chemin", (d / "present").string()}, {"nom", "present"}, {"present", true}, {"envoyes", 1}},
        {{"chemin", (d / "parti").string()}, {"nom", "parti"}, {"present", false}, {"envoyes", 1}}}},
      {"total_envoyes", 3},
      {"derniere_erreur", nullptr},
      {"dernier_passage", 0},
      {"ecartes", Json::array()},
      {"poste", u.nodename}};
  EXPECT_EQ(ecrire_json(resumer_etat_synchro()), ecrire_json(attendu));
}

}  // namespace
}  // namespace velto::cloud
