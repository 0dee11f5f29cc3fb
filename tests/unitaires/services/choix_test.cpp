/*
 * Checks the commands that ask the user for files or folders, and the record of chosen paths that
 * later decides what may be used. A fake chooser installed in socle::dialogues() notes the options
 * it receives and answers through a future; the command turns that answer into Json and retains
 * the usable paths. Tests then question verifier_fichier_choisi, or call the open and show
 * commands, which accept only files registered through retenir_fichier_ouvrable. The fixture
 * resets the dialogues but not the retained paths, so each test works with paths of its own.
 */
#include "services/choix.hpp"

#include <gtest/gtest.h>

#include "aide/services/aide.hpp"
#include "services/registres.hpp"
#include "socle/dialogues.hpp"

namespace velto::services {
namespace {

using essais::DossierTemporaire;
using essais::ecrire;
using socle::OptionsDialogue;
using socle::ReponseChemin;
using socle::ReponseChemins;

// A chooser that records what it was asked and answers `reponse`; with
// `fermer`, it drops its promise without answering.
struct FauxSelecteur {
  // Holds the latest request only and stays empty until the chooser is called, which is why a test
  // asserts it before reading it.
  std::optional<OptionsDialogue> recu;
  // The empty optional stands for a cancelled dialog, as opposed to a list of paths.
  ReponseChemins reponse = std::optional<std::vector<std::string>>();
  bool fermer = false;

  std::function<std::future<ReponseChemins>(OptionsDialogue)> facilite() {
    // The lambda keeps a pointer to this object, so `reponse` and `fermer` can be changed between
    // calls without installing it again, but the object must outlive its use.
    return [this](OptionsDialogue o) {
      recu = o;
      std::promise<ReponseChemins> p;
      auto f = p.get_future();
      // Without a value, `p` is destroyed on return and the future ends with a broken promise,
      // which the commands must report as a closed chooser.
      if (!fermer) p.set_value(reponse);
      return f;
    };
  }
};

class ServicesChoix : public ::testing::Test {
 protected:
  // The dialogues outlive the test and may hold a lambda pointing to `faux`, so they are reset
  // before the fixture is destroyed.
  void TearDown() override { socle::dialogues() = socle::Dialogues{}; }
  FauxSelecteur faux;
};

socle::ReponseCommande fichiers(bool multiple, std::vector<std::string> extensions) {
  return commande_choisir_fichiers(
      {.nom = "choisir_fichiers", .charge = Json{{"multiple", multiple}, {"extensions", extensions}}});
}

Json json(const socle::ReponseCommande& r) {
  // An error becomes a string, so a failed comparison prints the message instead of reading a
  // missing value.
  if (!r) return Json("erreur: " + r.error());
  return std::get<Json>(*r);
}

TEST_F(ServicesChoix, FichiersChoisisRetenusEtRendusTelsQuels) {
  DossierTemporaire t;
  ecrire(t / "a.pdf", "a");
  ecrire(t / "b.pdf", "b");
  // The link is picked, not its target. The reply must give back the link's own path, while a.pdf
  // itself is what passes verifier_fichier_choisi afterwards.
  std::filesystem::create_symlink(t / "a.pdf", t / "lien.pdf");
  socle::dialogues().ouvrir_fichiers = faux.facilite();
  faux.reponse = std::optional<std::vector<std::string>>({(t / "lien.pdf").string(), (t / "b.pdf").string()});

  auto r = fichiers(true, {"pdf", "odt"});
  EXPECT_EQ(json(r), Json::array({(t / "lien.pdf").string(), (t / "b.pdf").string()}));
  ASSERT_TRUE(faux.recu);
  EXPECT_EQ(faux.recu->titre, "Choisir des fichiers");
  EXPECT_TRUE(faux.recu->multiple);
  // Both extensions go into a single filter rather than one each.
  ASSERT_EQ(faux.recu->filtres.size(), 1u);
  EXPECT_EQ(faux.recu->filtres[0].nom, "Fichiers acceptés");
  EXPECT_EQ(faux.recu->filtres[0].extensions, (std::vector<std::string>{"pdf", "odt"}));
  EXPECT_TRUE(verifier_fichier_choisi((t / "a.pdf").string()));
  EXPECT_TRUE(verifier_fichier_choisi((t / "b.pdf").string()));

  // One file, no filter, at most one path.
  auto un = fichiers(false, {});
  EXPECT_EQ(faux.recu->titre, "Choisir un fichier");
  EXPECT_FALSE(faux.recu->multiple);
  EXPECT_TRUE(faux.recu->filtres.empty());
  // The fake still answers with two paths; the command must keep just one when `multiple` is
  // false.
  EXPECT_EQ(json(un).size(), 1u);
}

TEST_F(ServicesChoix, AnnulationFermetureEtReponsesIllisibles) {
  socle::dialogues().ouvrir_fichiers = faux.facilite();
  // Cancelling is not an error: the reply is an empty list.
  EXPECT_EQ(json(fichiers(true, {})), Json::array());
  faux.fermer = true;
  EXPECT_EQ(fichiers(true, {}).error(), "Le sélecteur de fichiers s’est fermé.");
  faux.fermer = false;
  faux.reponse = std::optional<std::vector<std::string>>({"https://ailleurs/x", "relatif.txt"});
  // When no path is usable, the error has one line for each rejected path, in the order of the
  // answer.
  EXPECT_EQ(fichiers(true, {}).error(),
            "Un fichier choisi est illisible : « https://ailleurs/x » n’est pas un chemin local\n"
            "Un fichier choisi est illisible : « relatif.txt » n’est pas un chemin local");
  // With one usable answer, the others are dropped without a word.
  DossierTemporaire t;
  ecrire(t / "ok.txt", "");
  faux.reponse = std::optional<std::vector<std::string>>({"smb://x", (t / "ok.txt").string()});
  EXPECT_EQ(json(fichiers(true, {})), Json::array({(t / "ok.txt").string()}));
  // No chooser installed: it never answers.
  socle::dialogues().ouvrir_fichiers = nullptr;
  EXPECT_EQ(fichiers(true, {}).error(), "Le sélecteur de fichiers s’est fermé.");
  // Arguments are required.
  EXPECT_TRUE(commande_choisir_fichiers({.nom = "choisir_fichiers", .charge = Json{{"multiple", true}}})
                  .error()
                  .starts_with("invalid args `extensions` for command `choisir_fichiers`"));
}

TEST_F(ServicesChoix, DossiersRetenusSansLeurContenu) {
  DossierTemporaire t;
  ecrire(t / "D/dedans.txt", "x");
  ecrire(t / "E/dedans.txt", "x");
  socle::dialogues().choisir_dossiers = faux.facilite();
  faux.reponse = std::optional<std::vector<std::string>>({(t / "D").string(), "pas/local"});
  // "pas/local" is relative and is dropped silently because the other folder is usable.
  EXPECT_EQ(json(commande_choisir_dossiers({.nom = "choisir_dossiers"})), Json::array({(t / "D").string()}));
  EXPECT_EQ(faux.recu->titre, "Choisir des dossiers");
  EXPECT_TRUE(faux.recu->multiple);
  EXPECT_TRUE(verifier_fichier_choisi((t / "D").string()));
  // Retaining a folder does not extend to the files in it.
  EXPECT_EQ(verifier_fichier_choisi((t / "D/dedans.txt").string()).error(),
            "Ce fichier n’a pas été choisi dans VeltoSuite.");

  faux.reponse = std::optional<std::vector<std::string>>({(t / "E").string()});
  // The single-folder command replies with a plain string, not a list of one.
  EXPECT_EQ(json(commande_choisir_dossier({.nom = "choisir_dossier"})), Json((t / "E").string()));
  EXPECT_EQ(faux.recu->titre, "Choisir un dossier");
  EXPECT_FALSE(faux.recu->multiple);
  EXPECT_TRUE(verifier_fichier_choisi((t / "E").string()));

  faux.reponse = std::optional<std::vector<std::string>>();
  EXPECT_EQ(json(commande_choisir_dossiers({.nom = "choisir_dossiers"})), Json::array());
  // On cancellation the list form gives an empty array, but the single form gives null.
  EXPECT_TRUE(json(commande_choisir_dossier({.nom = "choisir_dossier"})).is_null());
  faux.fermer = true;
  EXPECT_EQ(commande_choisir_dossiers({.nom = "choisir_dossiers"}).error(), "Le sélecteur de dossiers s’est fermé.");
  EXPECT_EQ(commande_choisir_dossier({.nom = "choisir_dossier"}).error(), "Le sélecteur de dossier s’est fermé.");
}

TEST_F(ServicesChoix, OuvrirEtMontrerSeulementLesFichiersOuvrables) {
  DossierTemporaire t;
  ecrire(t / "choisi.txt", "");
  ecrire(t / "recu.velto-essai", "");
  // The two registrations differ: a chosen file may be read by the suite, but only one registered
  // as openable may be opened or shown. That is why choisi.txt is refused below although it was
  // retained.
  retenir_fichiers_choisis({(t / "choisi.txt").string()});
  retenir_fichier_ouvrable(t / "recu.velto-essai");
  auto appel = [](const char* nom, const std::filesystem::path& p) {
    return socle::Appel{.nom = nom, .charge = Json{{"path", p.string()}}};
  };
  EXPECT_EQ(commande_open_chosen_path(appel("open_chosen_path", t / "choisi.txt")).error(),
            "Ce fichier n’a pas été choisi dans VeltoSuite : son ouverture est refusée.");
  EXPECT_EQ(commande_afficher_dans_le_dossier(appel("afficher_dans_le_dossier", t / "choisi.txt")).error(),
            "Ce fichier n’a pas été choisi dans VeltoSuite : il ne peut pas être montré.");
  // A registered file goes to the opener; its failure is worded by the command.
  auto o = commande_open_chosen_path(appel("open_chosen_path", t / "recu.velto-essai"));
  // Whether an opener exists depends on the machine, so success is accepted and only the wording
  // of a failure is checked.
  if (!o) {
    EXPECT_TRUE(o.error().starts_with("Aucun logiciel du poste n’a pu ouvrir « recu.velto-essai » : ")) << o.error();
  }
  // Deleted after registration: the canonical form fails.
  std::filesystem::remove(t / "recu.velto-essai");
  // The file was registered while it existed, so this error reports a missing file and not a
  // refusal.
  EXPECT_EQ(commande_afficher_dans_le_dossier(appel("afficher_dans_le_dossier", t / "recu.velto-essai")).error(),
            "Le dossier n’a pas pu être ouvert : aucun fichier ou dossier de ce nom");
}

}  // namespace
}  // namespace velto::services
