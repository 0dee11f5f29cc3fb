// Adding and stopping offline folders with the account in gnome-keyring and
// the icons through gio and gvfs (hors_connexion_decoration.sh): the names,
// the refusals, the decoration the loop puts on and the stop that takes it off.
#include <gtest/gtest.h>

#include <future>

#include "aide/aide_commune.hpp"
#include "aide/aide_repartiteur.hpp"
#include "commun/fichiers.hpp"
#include "comptes/credentials.hpp"
#include "comptes/credentials_trousseau.hpp"
#include "hors_connexion/commandes_hors_connexion.hpp"
#include "hors_connexion/decoration.hpp"
#include "hors_connexion/demandes.hpp"
#include "hors_connexion/paires.hpp"
#include "services/application_par_defaut.hpp"
#include "socle/commandes.hpp"
#include "socle/dialogues.hpp"

namespace velto::hors_connexion::essais {
namespace {

namespace fs = std::filesystem;

// Runs the add and stop commands against a real home folder, keyring and gio. HOME must be one
// made for the test, since SetUp deletes its VeltoSuite folder.
class PairesTrousseau : public ::testing::Test {
 protected:
  void SetUp() override {
    // An ASSERT and not a skip: started without the right keyring, the test fails instead of
    // passing unseen.
    ASSERT_EQ(velto::essais::env("VELTO_TROUSSEAU"), "gnome") << "à lancer par tests/integration/hors_connexion_decoration.sh";
    comptes::oublier_refus_compte();
    ASSERT_TRUE(comptes::enregistrer_trousseau(
        "account", "{\"server\":\"https://cloud.nuage.test\",\"username\":\"alice\"}"));
    ASSERT_TRUE(comptes::enregistrer_trousseau("https://cloud.nuage.test|alice", "secret-alice"));
    socle::oublier_commandes_pour_essais();
    enregistrer_commandes_hors_connexion();
    auto d = dossier_donnees_hors_connexion();
    ASSERT_TRUE(d);
    donnees = *d;
    maison = velto::essais::env("HOME");
    std::error_code e;
    fs::remove_all(donnees / DOSSIER_JOURNAUX, e);
    // Local names depend on the folders already there, so a leftover "Projets" would turn the
    // first expected name into "Projets 2".
    fs::remove_all(maison / "VeltoSuite", e);
    {
      auto& c = JOURNAL_EN_CACHE();
      std::lock_guard v(c.verrou);
      c.journal.reset();
    }
    {
      // The tests reuse the same paths, so a folder remembered as decorated from an earlier one
      // must not count here.
      std::lock_guard v(DOSSIERS_DECORES().verrou);
      DOSSIERS_DECORES().valeur.clear();
    }
    oublier_demandes();
    avant = socle::dialogues();
  }
  // Undoes what the tests change for the whole process: the replaced folder dialogue, the
  // registered commands, the pending requests and the stop flag planted by DecorationPuisArret.
  void TearDown() override {
    socle::dialogues() = avant;
    socle::oublier_commandes_pour_essais();
    oublier_demandes();
    std::lock_guard v(ARRETS_DE_PASSAGE().verrou);
    ARRETS_DE_PASSAGE().valeur.clear();
  }
  // With choisir false the command picks a folder under ~/VeltoSuite itself; with true it asks the
  // folder dialogue, which the test has to replace first.
  static socle::ReponseCommande ajouter(const std::string& distant, bool choisir = false) {
    return velto::essais::appeler("hors_connexion_ajouter", Json{{"distant", distant}, {"choisir", choisir}});
  }
  static std::string erreur(const socle::ReponseCommande& r) { return r ? "réussite" : r.error(); }
  // The pair that the answer lists last.
  static Json derniere(const socle::ReponseCommande& r) { return std::get<Json>(r.value())["paires"].back(); }
  // A gio call that fails also gives nullopt, so an absent icon only means something next to
  // another folder whose icon is still read.
  static std::optional<std::string> icone(const fs::path& dossier) {
    auto sortie = services::sortie_programme({"gio", "info", "-a", "metadata::custom-icon", dossier.string()},
                                             ATTENTE_GIO);
    if (!sortie) return std::nullopt;
    return icone_dans_sortie_gio(*sortie);
  }
  fs::path donnees, maison;
  socle::Dialogues avant;
};

// The rows depend on their order, as each success stays in place for the next. "Projets 2" exists
// because "Projets" is taken, and /Documents is refused because it contains the first pair.
// Characters such as ":" and "?" become "_", while CON, a reserved device name on Windows, gets a
// general name instead.
TEST_F(PairesTrousseau, NomsEtRecouvrements) {
  struct Cas {
    const char* distant;
    std::string attendu;  // the local folder under ~/VeltoSuite, or the error
    bool ajoutee;
  } cas[] = {
      {"/Documents/Projets", "Projets", true},
      {"/Autre/Projets", "Projets 2", true},
      {"/a:b?", "a_b_", true},
      {"/CON", "Dossier du Cloud", true},
      {"/Documents", "« /Documents/Projets » est déjà disponible hors connexion, ou le contient.", false},
  };
  for (const auto& c : cas) {
    auto r = ajouter(c.distant);
    if (!c.ajoutee) {
      EXPECT_EQ(erreur(r), c.attendu) << c.distant;
      continue;
    }
    ASSERT_TRUE(r) << c.distant << " : " << r.error();
    EXPECT_EQ(derniere(r)["local"], (maison / "VeltoSuite" / c.attendu).string()) << c.distant;
    EXPECT_TRUE(fs::is_directory(maison / "VeltoSuite" / c.attendu)) << c.distant;
  }
  // Five rows and four pairs: the refused one left no record.
  EXPECT_EQ(lire_journal(donnees, "https://cloud.nuage.test|alice").paires.size(), 4u);
}

// The links show that a choice is judged by where it leads and not by how it is spelled. The last
// row goes through a link to a folder that does not exist yet, so the check has to cope with a
// missing end of path.
TEST_F(PairesTrousseau, ChoixRefuses) {
  const fs::path liens = maison / "liens";
  std::error_code e;
  // create_symlink throws when the name is taken, so links from an earlier run go first.
  // remove_all deletes the links themselves, not the folders they lead to.
  fs::remove_all(liens, e);
  fs::create_directories(liens);
  fs::create_symlink(maison, liens / "maison");
  fs::create_symlink(donnees, liens / "donnees");
  struct Cas {
    fs::path choix;
    const char* erreur;
  } cas[] = {
      {maison, "Choisissez un dossier précis, pas votre dossier personnel entier."},
      {liens / "maison", "Choisissez un dossier précis, pas votre dossier personnel entier."},
      {"/", "Choisissez un dossier, pas la racine d’un disque."},
      {liens / "donnees", "Ce dossier appartient à VeltoSuite lui-même."},
      {liens / "donnees" / "neuf", "Ce dossier appartient à VeltoSuite lui-même."},
  };
  for (const auto& c : cas) {
    // Stands in for the dialogue with an answer that is ready at once. The promise may end with
    // the call, since the future keeps the shared result alive.
    socle::dialogues().choisir_dossiers = [choix = c.choix](socle::OptionsDialogue o) {
      EXPECT_EQ(o.titre, "Choisir le dossier du PC");
      std::promise<socle::ReponseChemins> p;
      p.set_value(std::optional<std::vector<std::string>>({choix.string()}));
      return p.get_future();
    };
    EXPECT_EQ(erreur(ajouter("/Documents/Projets", true)), c.erreur) << c.choix;
  }
  // The refusal has to come before anything is created or recorded.
  EXPECT_FALSE(fs::exists(donnees / "neuf"));
  EXPECT_TRUE(lire_journal(donnees, "https://cloud.nuage.test|alice").paires.empty());
}

// Follows two folders from adding to stopping: one wears the application's icon, the other an icon
// of the user's own. Stopping must remove the first and leave the second, along with the user's
// files.
TEST_F(PairesTrousseau, DecorationPuisArret) {
  auto a = ajouter("/Documents/Projets");
  ASSERT_TRUE(a) << a.error();
  auto b = ajouter("/Photos");
  ASSERT_TRUE(b) << b.error();
  const Json projets = derniere(a), photos = derniere(b);
  const fs::path dossier = projets["local"].get<std::string>(), autre = photos["local"].get<std::string>();
  // A custom icon the user chose for the other folder.
  ASSERT_TRUE(services::sortie_programme(
      {"gio", "set", autre.string(), "metadata::custom-icon", "file:///usr/share/icons/photos.png"}, ATTENTE_GIO));
  // What the loop does before each pass.
  poser_icone_dossier(donnees, dossier);
  // The user's icon is already there, so this call must leave it alone.
  poser_icone_dossier(donnees, autre);
  const std::string nos_lignes = "# Posé par VeltoSuite : dossier disponible hors connexion.\n[Desktop Entry]\nIcon=" +
                                 (donnees / "dossier-veltosuite.png").string() + "\n";
  EXPECT_EQ(lire_fichier(dossier / ".directory").value_or(""), nos_lignes);
  EXPECT_TRUE(icone(dossier).value_or("").ends_with("/dossier-veltosuite.png")) << icone(dossier).value_or("aucune");
  EXPECT_EQ(icone(autre), "file:///usr/share/icons/photos.png");

  ASSERT_TRUE(ecrire_fichier_etat(dossier / "a.txt", "a"));
  // Plays the part of a pass in progress: the stop command has to find this flag by the pair's id
  // and raise it. The test keeps its own shared pointer, so it can read the flag whatever becomes
  // of the table's entry.
  auto arret = std::make_shared<std::atomic<bool>>(false);
  {
    std::lock_guard v(ARRETS_DE_PASSAGE().verrou);
    ARRETS_DE_PASSAGE().valeur[projets["id"].get<std::string>()] = arret;
  }
  for (const Json& p : {projets, photos}) {
    auto r = velto::essais::appeler("hors_connexion_arreter", Json{{"id", p["id"]}});
    ASSERT_TRUE(r) << r.error();
  }
  EXPECT_TRUE(arret->load());
  // Reads the text on the disk, so that a change made only in the cache would not be enough.
  const auto texte = lire_fichier(chemin_journal(donnees, "https://cloud.nuage.test|alice")).value_or("");
  EXPECT_EQ(texte.find(projets["id"].get<std::string>()), std::string::npos) << texte;
  EXPECT_FALSE(fs::exists(dossier / ".directory"));
  EXPECT_EQ(icone(dossier), std::nullopt);
  EXPECT_EQ(icone(autre), "file:///usr/share/icons/photos.png");
  // Stopping ends the link between the folders and leaves the local files in place.
  EXPECT_EQ(lire_fichier(dossier / "a.txt").value_or(""), "a");
}

}  // namespace
}  // namespace velto::hors_connexion::essais
