// Adding, opening and stopping offline folders: names, the folder checks on
// texts and on links, the chooser, and the three commands end to end.
#include <gtest/gtest.h>

#include <future>

#include "aide/aide_repartiteur.hpp"
#include "aide/hors_connexion/aide_decoration.hpp"
#include "commun/temps.hpp"
#include "hors_connexion/commandes_hors_connexion.hpp"
#include "hors_connexion/demandes.hpp"
#include "hors_connexion/etat.hpp"
#include "hors_connexion/paires.hpp"
#include "socle/commandes.hpp"
#include "socle/dialogues.hpp"

namespace velto::hors_connexion::essais {
namespace {

// Checks how an offline folder is chosen, recorded and dropped, from the pure name and path rules
// up to the commands called by name with JSON arguments. The fixture gives each case a fake home
// with links to forbidden places, fresh command and request registries, and a replaceable folder
// chooser. Commands answer with the full state or an error text, and the cases then read the
// journal back to see what was really kept. These three messages are the refusals of the folder
// check, shared by the direct calls and the add command.
const std::string RACINE = "Choisissez un dossier, pas la racine d’un disque.";
const std::string MAISON = "Choisissez un dossier précis, pas votre dossier personnel entier.";
const std::string DONNEES = "Ce dossier appartient à VeltoSuite lui-même.";

TEST(NomsDeDossier, NomLocal) {
  // The last segment is kept, each forbidden or control character becomes "_", then outer spaces
  // and trailing dots go: a\b|c*"<> gives a_b_c____. A reserved device name, in any case and even
  // with an extension, or a name left empty as with "...", falls back to a fixed name. console
  // only begins like a reserved name and stays.
  struct Cas {
    const char* distant;
    const char* nom;
  } cas[] = {
      {"/Documents/Projets", "Projets"}, {"/a:b?", "a_b_"},          {"/x/a\\b|c*\"<>", "a_b_c____"},
      {"/t\tab\x01", "t_ab_"},           {"/CON", "Dossier du Cloud"}, {"/com1.txt", "Dossier du Cloud"},
      {"/Rapport. . ", "Rapport"},       {"/ Projets ", "Projets"},  {"/...", "Dossier du Cloud"},
      {"/console", "console"},           {"/Été 2024", "Été 2024"},
  };
  for (const auto& c : cas) EXPECT_EQ(nom_local_du_dossier(c.distant), c.nom) << c.distant;
}

TEST(NomsDeDossier, CheminsSeRecouvrent) {
  // Paths overlap when they are equal or one contains the other, in either order, compared by
  // whole segments: "Projets 2" shares only text with "Projets". A trailing slash does not count,
  // but letter case does.
  struct Cas {
    const char *a, *b;
    bool recouvre;
  } cas[] = {
      {"/Documents", "/Documents/Projets", true},       {"/Documents/Projets", "/Documents", true},
      {"/Documents/Projets/", "/Documents/Projets", true}, {"/Documents/Projets 2", "/Documents/Projets", false},
      {"/Doc", "/Documents", false},                    {"/documents", "/Documents", false},
  };
  for (const auto& c : cas) EXPECT_EQ(chemins_se_recouvrent(c.a, c.b), c.recouvre) << c.a << " | " << c.b;
}

// Base for the folder cases. It replaces process-wide state (commands, requests, dialogs, stop
// flags), which TearDown has to put back for the cases that follow.
class Paires : public AvecDecoration {
 protected:
  void SetUp() override {
    AvecDecoration::SetUp();
    fs::remove(local);
    // Commands left by another case are forgotten before these are registered, so the calls below
    // reach this set alone.
    socle::oublier_commandes_pour_essais();
    enregistrer_commandes_hors_connexion();
    oublier_demandes();
    avant = socle::dialogues();
    fs::create_directories(racine / "ailleurs");
    fs::create_directories(donnees / "sous");
    // Each link leads from an innocent-looking name to a place the folder check must judge by its
    // target: the home, its parent, the disk root and the data folder. The last one leads to an
    // allowed folder.
    fs::create_symlink(racine, racine / "vers-maison");
    fs::create_symlink(racine.parent_path(), racine / "vers-parent");
    fs::create_symlink("/", racine / "vers-racine");
    fs::create_symlink(donnees / "sous", racine / "vers-donnees");
    fs::create_symlink(racine / "ailleurs", racine / "vers-ailleurs");
  }
  void TearDown() override {
    // The chooser installed by choix captures this fixture, so it must be gone before the fixture
    // is destroyed.
    socle::dialogues() = avant;
    oublier_demandes();
    socle::oublier_commandes_pour_essais();
    {
      // The block frees the lock before the base class tears down.
      std::lock_guard v(ARRETS_DE_PASSAGE().verrou);
      ARRETS_DE_PASSAGE().valeur.clear();
    }
    AvecDecoration::TearDown();
  }
  static socle::ReponseCommande ajouter(const std::string& distant, bool choisir = false) {
    return velto::essais::appeler("hors_connexion_ajouter", Json{{"distant", distant}, {"choisir", choisir}});
  }
  static socle::ReponseCommande par_id(const char* commande, const std::string& id) {
    return velto::essais::appeler(commande, Json{{"id", id}});
  }
  // Signs alice in and adds /Documents/Projets without the chooser: its id.
  std::string ajouter_projets() {
    connecter(ALICE, "secret");
    auto r = ajouter("/Documents/Projets");
    // ASSERT_ macros need a function that returns void, so the failure is recorded here and
    // callers stop on the empty id.
    if (!r) ADD_FAILURE() << r.error();
    return r ? paires(r)[0]["id"].get<std::string>() : "";
  }
  static Json paires(const socle::ReponseCommande& r) { return std::get<Json>(r.value())["paires"]; }
  // A success turns into a text that no expected error equals, so an unexpected success shows up
  // as a plain mismatch.
  static std::string erreur(const socle::ReponseCommande& r) { return r ? "réussite" : r.error(); }
  std::vector<Paire> journal() const { return lire_journal(donnees, CLE_ALICE).paires; }
  // The pass requests waiting, taken at once.
  static Demande demandes() {
    HorlogeManuelle h;
    // With a zero timeout the call does not wait for a request. What it returns is taken, so a
    // second call sees only newer ones.
    return attendre_demande(std::chrono::seconds(0), h);
  }
  // The chooser answers `reponse` once: a list, nothing (closed) or an error.
  void choix(socle::ReponseChemins reponse) {
    // The promise is fulfilled before its future is handed back, so the command never blocks on
    // the dialog. The options it passed are kept for the case to check.
    socle::dialogues().choisir_dossiers = [this, reponse](socle::OptionsDialogue o) {
      titre = o.titre;
      multiple = o.multiple;
      std::promise<socle::ReponseChemins> p;
      p.set_value(reponse);
      return p.get_future();
    };
  }
  socle::Dialogues avant;
  std::string titre;
  // Starts at true so that finding false later proves the command set it.
  bool multiple = true;
};

TEST_F(Paires, VerifierChoixDossier) {
  const fs::path projets = racine / "Projets";
  std::vector<Paire> existantes(1);
  existantes[0].local = projets.string();
  fs::create_symlink(projets, racine / "vers-paire");  // the pair's folder is not there: a link to nowhere
  // The target does not exist yet, but it would lie in the data folder, so the link has to be
  // resolved as far as it goes.
  fs::create_symlink("donnees/fr.veltosuite.desktop/neuf", racine / "vers-donnees-neuf");
  // A chain of two links, vers-maison-2 to vers-vers-maison to vers-maison. A link may be created
  // before its target, so the order here is free.
  fs::create_symlink("vers-vers-maison", racine / "vers-maison-2");
  fs::create_symlink("vers-maison", racine / "vers-vers-maison");
  // Two links that point at each other: resolving them has to give up, and the path is then
  // accepted rather than looping for ever.
  fs::create_symlink("boucle-b", racine / "boucle-a");
  fs::create_symlink("boucle-a", racine / "boucle-b");
  const std::string PAIRE = "Ce dossier du PC recouvre déjà « " + projets.string() + " », synchronisé avec le Cloud.";
  // A path that is empty or not absolute gets the same refusal as the disk root. Parents of the
  // home and of the data folder are refused as well as the folders themselves, because a pair
  // there would contain them. Inside the home only the data folder and existing pairs are off
  // limits, which is why "Projets 2" passes, even through vers-maison.
  struct Cas {
    fs::path chemin;
    std::string erreur;  // empty: accepted
  } cas[] = {
      {"", RACINE},
      {"Projets", RACINE},
      {"/", RACINE},
      {"//", RACINE},
      {racine / "vers-racine", RACINE},
      {racine, MAISON},
      {racine.string() + "/", MAISON},
      {racine.parent_path(), MAISON},
      {racine / "x" / "..", MAISON},
      {racine / "vers-maison", MAISON},
      {racine / "vers-parent", MAISON},
      {racine / "vers-maison-2" / "..", MAISON},
      {racine / "vers-maison-2", MAISON},
      {donnees, DONNEES},
      {donnees / "a", DONNEES},
      {donnees.parent_path(), DONNEES},
      {racine / "vers-donnees", DONNEES},
      {racine / "vers-donnees" / "neuf" / "plus", DONNEES},
      {racine / "vers-donnees-neuf", DONNEES},
      {projets, PAIRE},
      {projets / "sous", PAIRE},
      {racine / "vers-paire", PAIRE},
      {racine / "vers-paire" / "neuf", PAIRE},
      {racine / "Projets 2", ""},
      {racine / "boucle-a" / "x", ""},
      {racine / "vers-ailleurs", ""},
      {racine / "vers-maison" / "Projets 2", ""},
  };
  for (const auto& c : cas) {
    auto r = verifier_choix_dossier(c.chemin, racine, donnees, existantes);
    EXPECT_EQ(r ? "" : r.error(), c.erreur) << c.chemin;
  }
  // Without a home folder only that check goes.
  EXPECT_EQ(verifier_choix_dossier(racine / "ailleurs", racine / "ailleurs", donnees, existantes).error(), MAISON);
  EXPECT_TRUE(verifier_choix_dossier(racine / "ailleurs", std::nullopt, donnees, existantes));
}

TEST_F(Paires, NomLibre) {
  const fs::path base = racine / "VeltoSuite";
  // The folder exists and holds a file, yet its name still counts as free: only the pairs already
  // recorded take a name.
  fs::create_directories(base / "Projets");
  ASSERT_TRUE(ecrire_fichier_etat(base / "Projets" / "a.txt", "a"));
  std::vector<Paire> prises;
  EXPECT_EQ(nom_libre(base, "Projets", racine, donnees, prises), base / "Projets");
  // Names go Projets, Projets 2, Projets 3: with the first two taken, the third is proposed.
  for (const char* nom : {"Projets", "Projets 2"}) {
    prises.emplace_back();
    prises.back().local = (base / nom).string();
  }
  EXPECT_EQ(nom_libre(base, "Projets", racine, donnees, prises), base / "Projets 3");
  // Fills the rest up to Projets 99, after which the search gives up with no name.
  for (int n = 3; n <= 99; ++n) {
    prises.emplace_back();
    prises.back().local = (base / ("Projets " + std::to_string(n))).string();
  }
  EXPECT_EQ(nom_libre(base, "Projets", racine, donnees, prises), std::nullopt);
}

TEST_F(Paires, AjouterSansChoix) {
  EXPECT_EQ(erreur(ajouter("/Documents/Projets")), "Connectez-vous d’abord à votre compte.");
  connecter(ALICE, "secret");
  // An empty path and repeated slashes count as the root too.
  for (const char* racine_cloud : {"/", "", "///"})
    EXPECT_EQ(erreur(ajouter(racine_cloud)), "Choisissez un dossier du Cloud, pas sa racine entière.") << racine_cloud;
  EXPECT_TRUE(velto::essais::appeler("hors_connexion_ajouter", Json{{"distant", "/D"}})
                  .error()
                  .starts_with("invalid args `choisir` for command `hors_connexion_ajouter`"));
  // None of the refusals above may have left a pair behind.
  EXPECT_TRUE(journal().empty());

  auto r = ajouter("/Documents/Projets");
  ASSERT_TRUE(r) << r.error();
  Json p = paires(r);
  ASSERT_EQ(p.size(), 1u);
  // Without the chooser the folder goes under VeltoSuite in the home, named after the last remote
  // segment, and it is created at once.
  EXPECT_EQ(p[0]["local"], (racine / "VeltoSuite" / "Projets").string());
  EXPECT_EQ(p[0]["nom"], "Projets");
  EXPECT_EQ(p[0]["distant"], "/Documents/Projets");
  EXPECT_TRUE(fs::is_directory(racine / "VeltoSuite" / "Projets"));
  const std::string id = p[0]["id"].get<std::string>();
  // The id is sixteen lowercase hexadecimal digits.
  EXPECT_EQ(id.size(), 16u);
  EXPECT_EQ(id.find_first_not_of("0123456789abcdef"), std::string::npos);
  // Adding a pair also asks for a pass on that pair alone.
  EXPECT_EQ(demandes().ids, std::set<std::string>{id});
  ASSERT_EQ(journal().size(), 1u);
  EXPECT_EQ(journal()[0].local, (racine / "VeltoSuite" / "Projets").string());

  // The rows build on each other, since accepted pairs stay. /Autre/Projets finds Projets taken
  // and becomes "Projets 2", so /Documents/Projets 2 then finds its own name taken and becomes
  // "Projets 2 2". The first three overlap the existing remote folder from above, from below and
  // by equality.
  struct Cas {
    const char* distant;
    std::string attendu;  // the new local folder's name, or the error
    bool ajoutee;
  } cas[] = {
      {"/Documents", "« /Documents/Projets » est déjà disponible hors connexion, ou le contient.", false},
      {"/Documents/Projets/Sous", "« /Documents/Projets » est déjà disponible hors connexion, ou le contient.", false},
      {"/Documents/Projets/", "« /Documents/Projets » est déjà disponible hors connexion, ou le contient.", false},
      {"/Autre/Projets", "Projets 2", true},
      {"/Documents/Projets 2", "Projets 2 2", true},
      {"/a:b?", "a_b_", true},
      {"/CON", "Dossier du Cloud", true},
  };
  for (const auto& c : cas) {
    // Taken before the call, so that a refusal is shown to change nothing and a success to add
    // exactly one pair.
    const auto avant_ajout = journal();
    auto rc = ajouter(c.distant);
    if (!c.ajoutee) {
      EXPECT_EQ(erreur(rc), c.attendu) << c.distant;
      EXPECT_EQ(journal(), avant_ajout) << c.distant;
      continue;
    }
    ASSERT_TRUE(rc) << c.distant << " : " << rc.error();
    EXPECT_EQ(paires(rc).back()["local"], (racine / "VeltoSuite" / c.attendu).string()) << c.distant;
    EXPECT_EQ(journal().size(), avant_ajout.size() + 1) << c.distant;
  }
}

TEST_F(Paires, AjouterAvecChoix) {
  connecter(ALICE, "secret");
  ASSERT_TRUE(ecrire_fichier_etat(racine / "un-fichier", "x"));
  using Liste = std::optional<std::vector<std::string>>;
  // Closing the dialog and choosing nothing are not errors: the command succeeds with no pair. A
  // dialog that fails, a path that is not local and a forbidden folder each give their own
  // message.
  struct Cas {
    const char* quoi;
    socle::ReponseChemins reponse;
    std::string erreur;  // empty: the state, unchanged when nothing was chosen
  } cas[] = {
      {"fermé", Liste(), ""},
      {"liste vide", Liste(std::vector<std::string>{}), ""},
      {"sans réponse", std::unexpected("panne"), "Le sélecteur de dossier s’est fermé sans réponse."},
      {"pas local", Liste({"relatif/x"}), "Dossier illisible : « relatif/x » n’est pas un chemin local"},
      {"la maison", Liste({racine.string()}), MAISON},
      {"lien vers la maison", Liste({(racine / "vers-maison").string()}), MAISON},
      {"la racine", Liste({"/"}), RACINE},
      {"lien vers la racine", Liste({(racine / "vers-racine").string()}), RACINE},
      {"lien dans les données", Liste({(racine / "vers-donnees").string()}), DONNEES},
  };
  for (const auto& c : cas) {
    choix(c.reponse);
    auto r = ajouter("/Documents/Projets", true);
    if (c.erreur.empty()) {
      ASSERT_TRUE(r) << c.quoi << " : " << r.error();
      EXPECT_TRUE(paires(r).empty()) << c.quoi;
    } else {
      EXPECT_EQ(erreur(r), c.erreur) << c.quoi;
    }
    // Checked after each row, so a refused choice cannot go unnoticed behind a later one.
    EXPECT_TRUE(journal().empty()) << c.quoi;
  }
  EXPECT_EQ(titre, "Choisir le dossier du PC");
  EXPECT_FALSE(multiple);
  // No pass may be requested for a pair that was never added.
  EXPECT_TRUE(demandes().ids.empty());

  // The path passes the folder check but is a plain file, so creating the directory fails. Only
  // the start is compared because the system's own reason follows.
  choix(Liste({(racine / "un-fichier").string()}));
  EXPECT_TRUE(erreur(ajouter("/Documents/Projets", true))
                  .starts_with("Le dossier « " + (racine / "un-fichier").string() + " » ne peut pas être créé : "));

  // A link to a free folder is accepted and kept as chosen.
  choix(Liste({(racine / "vers-ailleurs").string()}));
  auto r = ajouter("/Documents/Projets", true);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(paires(r)[0]["local"], (racine / "vers-ailleurs").string());
}

TEST_F(Paires, Arreter) {
  EXPECT_EQ(erreur(par_id("hors_connexion_arreter", "x")), "Aucun compte n’est connecté.");
  const std::string id = ajouter_projets();
  ASSERT_FALSE(id.empty());
  const fs::path dossier = racine / "VeltoSuite" / "Projets";
  local = dossier;
  poser_icone_dossier(donnees, dossier);
  // The user's file and the trash folder must both survive the stop, which removes only the
  // decoration.
  ASSERT_TRUE(ecrire_fichier_etat(dossier / "a.txt", "a"));
  fs::create_directories(dossier / ".veltosuite-corbeille");
  // Two passes are pretended to be running, and stopping one pair must raise its own flag and
  // leave the other down.
  auto arret = std::make_shared<std::atomic<bool>>(false), autre = std::make_shared<std::atomic<bool>>(false);
  {
    std::lock_guard v(ARRETS_DE_PASSAGE().verrou);
    ARRETS_DE_PASSAGE().valeur = {{id, arret}, {"autre", autre}};
  }

  // The journal cannot be written: the decoration stays, and so does the pair
  // in the file, found again after a restart.
  const fs::path journaux = donnees / "hors-connexion";
  // A plain file in place of the journal folder makes writing fail whatever the user's rights,
  // whereas a read-only folder would not stop root.
  fs::rename(journaux, racine / "journaux");
  ASSERT_TRUE(ecrire_fichier_etat(journaux, "x"));
  EXPECT_TRUE(erreur(par_id("hors_connexion_arreter", id)).starts_with("Dossier de données inaccessible : "));
  EXPECT_EQ(directory(), nos_lignes());
  fs::remove(journaux);
  fs::rename(racine / "journaux", journaux);
  // Without this the journal could be answered from memory, and the check would say nothing about
  // the file on disk.
  vider_cache();
  ASSERT_EQ(journal().size(), 1u);

  auto s = par_id("hors_connexion_arreter", id);
  ASSERT_TRUE(s) << s.error();
  EXPECT_TRUE(paires(s).empty());
  EXPECT_TRUE(arret->load());
  EXPECT_FALSE(autre->load());
  EXPECT_TRUE(journal().empty());
  EXPECT_FALSE(fs::exists(dossier / ".directory"));
  EXPECT_FALSE(decore(dossier));
  EXPECT_TRUE(fs::exists(dossier / "a.txt"));
  EXPECT_TRUE(fs::is_directory(dossier / ".veltosuite-corbeille"));

  // Stopping an unknown pair succeeds and returns the current state, so a repeated request does no
  // harm.
  auto inconnu = par_id("hors_connexion_arreter", "0123456789abcdef");
  ASSERT_TRUE(inconnu) << inconnu.error();
  EXPECT_TRUE(paires(inconnu).empty());
}

TEST_F(Paires, Ouvrir) {
  EXPECT_EQ(erreur(par_id("hors_connexion_ouvrir", "x")), "Aucun compte n’est connecté.");
  const std::string id = ajouter_projets();
  ASSERT_FALSE(id.empty());
  const fs::path dossier = racine / "VeltoSuite" / "Projets";

  EXPECT_EQ(erreur(par_id("hors_connexion_ouvrir", "0123456789abcdef")), "Ce dossier n’est plus suivi.");
  // No opener on the search path: the opener's failure names the folder.
  EXPECT_TRUE(erreur(par_id("hors_connexion_ouvrir", id)).starts_with("Aucun logiciel du poste n’a pu ouvrir « Projets » : "));
  // The folder was never filled, so this plain remove is enough.
  fs::remove(dossier);
  EXPECT_EQ(erreur(par_id("hors_connexion_ouvrir", id)),
            "Le dossier « " + dossier.string() + " » est introuvable sur ce PC.");
  // Opening only reports the missing folder; creating it again would hide from the user that it
  // had gone.
  EXPECT_FALSE(fs::exists(dossier));
}

}  // namespace
}  // namespace velto::hors_connexion::essais
