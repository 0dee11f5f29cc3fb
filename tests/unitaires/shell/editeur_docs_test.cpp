// The document-editor commands over a keyring in memory and recorded window
// operations; the navigation rules; the profile names; the profiles eraser and
// the processes it waits for.
#include "shell/editeur_docs.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <set>
#include <tuple>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <condition_variable>
#include <mutex>
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "aide/aide_commune.hpp"
#include "aide/aide_repartiteur.hpp"
#include "aide/comptes/magasin_memoire.hpp"
#include "commun/temps.hpp"
#include "shell/editeur_gardiens.hpp"

namespace velto::shell {
namespace {

namespace fs = std::filesystem;
using essais::appeler;

// Its server is one the command accepts; the test of the refusals uses a server in another domain.
const comptes::StoredAccount ALICE{"https://cloud.nuage.test", "alice@courriel.test", "Alice", "u1", ""};

// Points the data folder at a temporary one, replaces the global editor operations with recorders,
// and registers the commands. TearDown undoes all of it, so the next test finds the operations and
// the environment as they were.
class EditeurDocs : public comptes::essais::AvecMagasin {
 protected:
  void SetUp() override {
    AvecMagasin::SetUp();
    racine_ = fs::temp_directory_path() / fmt::format("velto-editeur-{}", ::getpid());
    fs::remove_all(racine_);
    // The text is copied before setenv, which may invalidate what getenv returned. An absent
    // variable is remembered as such, so that TearDown removes it and does not leave it set to an
    // empty text.
    ancien_ = std::getenv("XDG_DATA_HOME") ? std::optional<std::string>(std::getenv("XDG_DATA_HOME")) : std::nullopt;
    ::setenv("XDG_DATA_HOME", racine_.c_str(), 1);
    // A copy, taken before the reference below is used to overwrite the global operations.
    sauvegarde_ = operations_editeur();
    auto& o = operations_editeur();
    // Answers whether the window exists; a false answer leads the command on to create one.
    o.ramener = [this](std::string_view l) {
      journal.push_back("ramener " + std::string(l));
      return fenetres.count(std::string(l)) > 0;
    };
    o.creer = [this](const DefinitionEditeur& d) -> Resultat<void> {
      journal.push_back("creer " + d.label);
      // Kept before the failure switch is looked at, so the definition can be inspected in both
      // outcomes.
      creee = d;
      if (echec_creation) return std::unexpected(std::string("pas d’écran"));
      // Reached on success alone, so a window that failed to open is not found by a later ramener.
      fenetres.insert(d.label);
      return {};
    };
    o.preparer = [this](std::string_view l, const PreparationEditeur&) -> Resultat<void> {
      journal.push_back("preparer " + std::string(l));
      return {};
    };
    o.fermer = [this](std::string_view l) { journal.push_back("fermer " + std::string(l)); };
    o.detruire_tout = [this] { journal.push_back("detruire"); };
    // Collects the addresses handed to the desktop, so that no browser opens during the tests.
    o.ouvrir = [this](std::string_view a) -> Resultat<void> {
      ouvertes.emplace_back(a);
      return {};
    };
    socle::oublier_commandes_pour_essais();
    enregistrer_commandes_editeur();
  }
  void TearDown() override {
    // The recorders hold this, so they must be gone before the fixture is destroyed.
    operations_editeur() = sauvegarde_;
    socle::oublier_commandes_pour_essais();
    if (ancien_) ::setenv("XDG_DATA_HOME", ancien_->c_str(), 1);
    else ::unsetenv("XDG_DATA_HOME");
    fs::remove_all(racine_);
    AvecMagasin::TearDown();
  }
  // The account alone: no password, so no credentials check goes out.
  void sans_mot_de_passe(const comptes::StoredAccount& c) {
    magasin->poser("account", ecrire_json(comptes::ecrire_compte_json(c)));
  }
  // Folds success and failure into one JSON value, so both compare in a single line. An error
  // looks like a JSON text here; tests that must tell them apart check the answer itself.
  static Json reponse(const socle::ReponseCommande& r) { return r ? std::get<Json>(*r) : Json(r.error()); }
  fs::path profils() const { return racine_ / "fr.veltosuite.desktop" / "veltodocs"; }
  socle::ReponseCommande ouvrir(const std::string& id) { return appeler("veltodocs_ouvrir", Json{{"fileId", id}}); }

  fs::path racine_;
  std::optional<std::string> ancien_;
  OperationsEditeur sauvegarde_;
  std::vector<std::string> journal;
  std::set<std::string> fenetres;
  std::vector<std::string> ouvertes;
  DefinitionEditeur creee;
  // Makes creer fail after it has recorded its call.
  bool echec_creation = false;
};

TEST_F(EditeurDocs, LesIdentifiantsDeDocumentAdmisSontUnADixChiffres) {
  sans_mot_de_passe(ALICE);
  struct Cas {
    std::string id;
    bool admis;
  };
  // One to twenty ASCII digits: a sign, a blank, a letter or the full-width "１" is refused. Twenty
  // nines exceed what 64 bits hold and still pass, so the identifier is not bound to an integer
  // type.
  for (const auto& c : std::vector<Cas>{{"0", true},
                                        {std::string(20, '9'), true},
                                        {"", false},
                                        {std::string(21, '1'), false},
                                        {"+1", false},
                                        {" 1", false},
                                        {"1a", false},
                                        {"１", false}}) {
    SCOPED_TRACE(c.id);
    auto r = ouvrir(c.id);
    if (c.admis) {
      ASSERT_TRUE(r) << r.error();
      EXPECT_EQ(creee.label, "veltodocs-" + c.id);
    } else {
      EXPECT_EQ(reponse(r), Json(std::string(TEXTE_DOCUMENT_REFUSE)));
    }
  }
}

TEST_F(EditeurDocs, SansMotDePasseLaFenetreOuvreLEditeurDirectement) {
  // Blanks and two slashes around the server, capitals in the user name: the address expected
  // below has lost the blanks and slashes before the path is added.
  sans_mot_de_passe({" https://cloud.nuage.test// ", "Alice@Courriel.test", "Alice", "u1", ""});
  ASSERT_TRUE(ouvrir("123"));
  // An existing window is looked for first; creation follows because none was found.
  EXPECT_EQ(journal, (std::vector<std::string>{"ramener veltodocs-123", "creer veltodocs-123"}));
  EXPECT_EQ(creee.adresse, "https://cloud.nuage.test/apps/onlyoffice/123");
  EXPECT_EQ(creee.titre, "VeltoDocs");
  EXPECT_EQ(std::tuple(creee.largeur, creee.hauteur, creee.largeur_min, creee.hauteur_min),
            std::tuple(1280, 860, 820, 560));
  // The folder's name comes from the server as stored, with its trailing slashes, and not from the
  // cleaned address: nom_profil_editeur tells the two apart.
  EXPECT_EQ(creee.dossier_donnees, profils() / nom_profil_editeur(" https://cloud.nuage.test// ", "Alice@Courriel.test"));
  struct stat st{};
  // The recorder creates no folder, so the command itself made this one, closed to other users.
  ASSERT_EQ(::stat(creee.dossier_donnees.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  // The window's own policy keeps the cloud and sends the rest away on a gesture.
  EXPECT_TRUE(creee.politique_navigation("https://CLOUD.nuage.test/x", false));
  // The host is right but the scheme is not https, so the page is refused. The gesture sends it to
  // the desktop, and the list below holds this address alone, since the admitted one was not sent
  // there.
  EXPECT_FALSE(creee.politique_navigation("http://cloud.nuage.test/x", true));
  EXPECT_EQ(ouvertes, (std::vector<std::string>{"http://cloud.nuage.test/x"}));
}

TEST_F(EditeurDocs, UneFenetreOuverteEstRameneeSansSecondeFenetre) {
  sans_mot_de_passe(ALICE);
  // ramener now answers true and the command stops there: no creation, and no profile folder on
  // the disk.
  fenetres.insert("veltodocs-7");
  ASSERT_TRUE(ouvrir("7"));
  EXPECT_EQ(journal, (std::vector<std::string>{"ramener veltodocs-7"}));
  EXPECT_FALSE(fs::exists(profils()));
}

TEST_F(EditeurDocs, LesRefusViennentAvantToutDossierEtToutFenetre) {
  struct Cas {
    std::string nom;
    std::optional<comptes::StoredAccount> compte;
    bool illisible;
    std::string attendu;
  };
  for (const auto& c : std::vector<Cas>{
           {"sans compte", std::nullopt, false, "Connectez-vous d’abord à votre compte."},
           {"hors des domaines", comptes::StoredAccount{"https://cloud.ailleurs.test", "a", "", "", ""}, false,
            "Adresse refusée : https://cloud.ailleurs.test"},
           {"trousseau illisible", ALICE, true, "lecture refusée : account"},
       }) {
    SCOPED_TRACE(c.nom);
    (void)magasin->effacer("account");
    // Every round starts from a keyring without an account and without read failures, or the
    // previous case would decide the next one.
    magasin->echec_lecture.clear();
    if (c.compte) magasin->poser("account", ecrire_json(comptes::ecrire_compte_json(*c.compte)));
    // The account has been stored as well, so the expected text proves that a failed read is not
    // reported as a missing account.
    if (c.illisible) magasin->echec_lecture.insert("account");
    journal.clear();
    EXPECT_EQ(reponse(ouvrir("1")), Json(c.attendu));
    // Not even ramener is called: the account is checked before any window is looked for.
    EXPECT_TRUE(journal.empty());
    EXPECT_FALSE(fs::exists(profils()));
  }
}

TEST_F(EditeurDocs, UneFenetreQuiNeSeConstruitPasDonneSonTexte) {
  sans_mot_de_passe(ALICE);
  echec_creation = true;
  // The command puts its own sentence before the error returned by creer.
  EXPECT_EQ(reponse(ouvrir("5")), Json("La fenêtre d’VeltoDocs ne s’est pas ouverte : pas d’écran"));
}

TEST_F(EditeurDocs, LeProfilQuiNePeutEtreCreeEstSignale) {
  sans_mot_de_passe(ALICE);
  fs::create_directories(profils().parent_path());
  // A file stands where the profiles folder belongs, so creating a profile beneath it fails
  // whatever the user's rights.
  std::ofstream(profils()) << "un fichier";
  auto r = ouvrir("5");
  ASSERT_FALSE(r);
  // Only the beginning is compared; what follows is the cause of the failure.
  EXPECT_TRUE(r.error().starts_with("Le profil d’VeltoDocs n’a pas pu être créé : ")) << r.error();
}

TEST_F(EditeurDocs, OublierLaSessionDetruitLesFenetresPuisEffaceLesProfils) {
  fs::create_directories(profils() / "0123456789abcdef" / "cache");
  EXPECT_EQ(reponse(appeler("veltodocs_oublier_session")), Json(nullptr));
  EXPECT_EQ(journal, (std::vector<std::string>{"detruire"}));
  // The erasing may still be running when the answer arrives, hence the wait. The check after it
  // turns a wait that ran out into a failure, and the parent folder must survive.
  velto::essais::attendre([&] { return !fs::exists(profils()); });
  EXPECT_FALSE(fs::exists(profils()));
  EXPECT_TRUE(fs::exists(profils().parent_path()));
  // With no profiles root there is nothing to erase, and the answer is the same.
  EXPECT_EQ(reponse(appeler("veltodocs_oublier_session")), Json(nullptr));
}

TEST(NomProfilEditeur, SeizeChiffresDeFnvSurLeServeurEtLUtilisateurNormalises) {
  // The digits are written out on purpose: another hash or another normalisation would send an
  // existing account to a different, empty profile.
  EXPECT_EQ(nom_profil_editeur("https://cloud.nuage.test", "alice@courriel.test"), "645dc8e328084194");
  // Surrounding blanks, the tab included, and capitals make no difference, in the server as in the
  // user name.
  EXPECT_EQ(nom_profil_editeur("  HTTPS://Cloud.Nuage.TEST\t", " Alice@Courriel.Test "), "645dc8e328084194");
  // A trailing "/" is kept here, unlike in the editor address.
  EXPECT_NE(nom_profil_editeur("https://cloud.nuage.test/", "alice@courriel.test"), "645dc8e328084194");
}

// One address judged for a given cloud host, which may be empty. admise is about navigating in
// place; nouvelle can be true for an admitted page too, because a request for a second window goes
// to the desktop even for the cloud's own pages.
struct CasNavigation {
  std::string adresse;
  std::string hote;
  bool admise;
  bool vers_le_bureau;  // handed to the desktop when a gesture asked for it
  bool nouvelle;        // handed to the desktop when asked for as a new window
};

TEST(NavigationEditeur, LeNuageResteLesAdressesWebEtMailVontAuBureauLeResteEstRefuse) {
  std::vector<std::string> ouvertes;
  auto sauvegarde = operations_editeur();
  // Refers to the local list, so the saved operations must be put back before the test returns.
  operations_editeur().ouvrir = [&](std::string_view a) -> Resultat<void> {
    ouvertes.emplace_back(a);
    return {};
  };
  const std::string h = "cloud.nuage.test";
  for (const auto& c : std::vector<CasNavigation>{
           {"about:blank", h, true, false, false},
           {"https://cloud.nuage.test/apps/onlyoffice/1", h, true, false, true},
           {"https://CLOUD.NUAGE.TEST/", h, true, false, true},
           {"https://cloud.nuage.test:8443/x", h, true, false, true},
           {"https://docs.nuage.test/", h, true, false, true},
           {"https://a.b.nuage.test/", h, true, false, true},
           {"https://nuage.test/", h, false, true, true},
           {"https://evilnuage.test/", h, false, true, true},
           {"http://cloud.nuage.test/", h, false, true, true},
           {"mailto:alice@courriel.test", h, false, true, true},
           {"https://dehors.test/", h, false, true, true},
           {"data:text/html,x", h, false, false, false},
           {"blob:https://cloud.nuage.test/1", h, false, false, false},
           {"file:///etc/passwd", h, false, false, false},
           {"about:srcdoc", h, false, false, false},
           {"ftp://cloud.nuage.test/", h, false, false, false},
           {"https://user@dehors.test/", h, false, true, true},
           // A cloud host with a single dot allows only itself.
           {"https://nuage.test/", "nuage.test", true, false, true},
           {"https://docs.nuage.test/", "nuage.test", false, true, true},
           // No cloud host: only about:blank stays.
           {"https://cloud.nuage.test/", "", false, true, true},
       }) {
    SCOPED_TRACE(c.adresse + " sur " + c.hote);
    ouvertes.clear();
    // A gesture does not change the verdict, only what becomes of a refused address: without one,
    // nothing reaches the desktop.
    EXPECT_EQ(politique_navigation_editeur(c.adresse, c.hote, false), c.admise);
    EXPECT_TRUE(ouvertes.empty());
    EXPECT_EQ(politique_navigation_editeur(c.adresse, c.hote, true), c.admise);
    EXPECT_EQ(ouvertes, c.vers_le_bureau ? std::vector<std::string>{c.adresse} : std::vector<std::string>{});
    // A new window never opens; a web or mail address goes to the desktop.
    ouvertes.clear();
    refuser_nouvelle_fenetre(c.adresse, false);
    EXPECT_TRUE(ouvertes.empty());
    refuser_nouvelle_fenetre(c.adresse, true);
    EXPECT_EQ(ouvertes, c.nouvelle ? std::vector<std::string>{c.adresse} : std::vector<std::string>{});
  }
  operations_editeur() = sauvegarde;
}

TEST(EffacementProfils, UnDossierAbsentFinitSansPause) {
  auto racine = fs::temp_directory_path() / fmt::format("velto-effacement-{}", ::getpid());
  fs::remove_all(racine);
  HorlogeManuelle horloge;
  effacer_profils_editeur(racine, horloge);
  // The manual clock still shows its starting time, so the eraser did not pause.
  EXPECT_EQ(horloge.maintenant_ms(), 1'700'000'000'000);
  // A folder that nobody holds goes at the first attempt, again without a pause.
  fs::create_directories(racine / "profil" / "cache");
  effacer_profils_editeur(racine, horloge);
  EXPECT_FALSE(fs::exists(racine));
  EXPECT_EQ(horloge.maintenant_ms(), 1'700'000'000'000);
}

// A child process that opens a file as its descriptor 3, closes it when told,
// and ends when told, as a web engine's process does with a profile.
class Gardien {
 public:
  explicit Gardien(const fs::path& fichier) {
    int tube[2];
    // With O_CLOEXEC the child does not inherit the writing end; if it did, it would not see the
    // end of input when the parent closes its own. A failure here leaves pid_ at -1, which the
    // tests check.
    if (::pipe2(tube, O_CLOEXEC) != 0) return;
    ecriture_ = tube[1];
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The duplicate on descriptor 0 does not carry the close-on-exec flag, so the shell gets the
    // reading end as its standard input.
    posix_spawn_file_actions_adddup2(&actions, tube[0], 0);
    const std::string f = fichier.string();
    // The path travels as "$0", the first word after the script, and so needs no quoting. The
    // shell opens it as descriptor 3, waits for a line, closes the descriptor, then waits again,
    // still alive, until a line or the end of input.
    const char* argv[] = {"sh", "-c", "exec 3<\"$0\"; read _; exec 3<&-; read _", f.c_str(), nullptr};
    // After a failed spawn the content of pid_ is unspecified, so it is reset to the value the
    // destructor skips.
    if (::posix_spawnp(&pid_, "sh", &actions, nullptr, const_cast<char**>(argv), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    ::close(tube[0]);
  }
  // Also right after finir: the pipe is already marked closed, and the zombie left there is reaped
  // here.
  ~Gardien() {
    if (ecriture_ >= 0) ::close(ecriture_);
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  int pid() const { return pid_; }
  // The line ends the first read: the shell lets go of the file but keeps running.
  void lacher() { (void)!::write(ecriture_, "\n", 1); }
  // Ends the process and waits for it without reaping it: a zombie has ended too.
  void finir() {
    ::close(ecriture_);
    // The closed pipe ends the shell's second read, and with it the process. The -1 keeps the
    // destructor from closing a number that may have been reused since.
    ecriture_ = -1;
    siginfo_t info;
    ::waitid(P_PID, id_t(pid_), &info, WEXITED | WNOWAIT);
  }

 private:
  pid_t pid_ = -1;
  int ecriture_ = -1;
};

// A clock whose every pause waits for the case's leave.
class HorlogeAPas final : public Horloge {
 public:
  std::int64_t maintenant_ms() const override { return ms_; }
  std::chrono::steady_clock::time_point monotone() const override {
    return std::chrono::steady_clock::time_point(std::chrono::milliseconds(ms_));
  }
  void pause(std::chrono::milliseconds d) override {
    std::unique_lock l(m_);
    // Counted before the wait, so pauses() reaching n means that the n-th pause has begun.
    ++pauses_;
    // The n-th pause needs n leaves in total. Leaves given in advance count, and the condition is
    // tested again after each wake-up.
    cv_.wait(l, [&] { return permises_ >= pauses_; });
    // Time moves here and nowhere else, so the final time is the number of pauses multiplied by
    // their length.
    ms_ += d.count();
  }
  int pauses() {
    std::lock_guard l(m_);
    return pauses_;
  }
  void permettre() {
    std::lock_guard l(m_);
    ++permises_;
    cv_.notify_all();
  }

 private:
  std::mutex m_;
  std::condition_variable cv_;
  int pauses_ = 0, permises_ = 0;
  // Atomic because the two reading methods do not take the mutex that pause holds while adding to
  // it.
  std::atomic<std::int64_t> ms_ = 0;
};

// Runs the eraser in its own thread, on a clock that stops at each pause. A test can thus change
// who holds the profile between two attempts without depending on real time.
class EffacementTenu : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::remove_all(racine);
    fs::create_directories(profil);
    std::ofstream(profil / "cookies.sqlite") << "x";
  }
  void TearDown() override {
    // A fatal assertion may leave the eraser blocked in a pause. One leave for each possible
    // attempt lets it run to its end, without which the join below would not return.
    for (int i = 0; i < ESSAIS_EFFACEMENT_PROFILS; ++i) horloge.permettre();
    // Tests that already joined skip this; destroying a thread still joinable would end the
    // program.
    if (fil.joinable()) fil.join();
    fs::remove_all(racine);
  }
  bool tenu_par(int pid) const {
    for (const auto& p : enfants_tenant(racine))
      if (p.pid == pid) return true;
    return false;
  }
  void lancer() {
    fil = std::thread([this] {
      effacer_profils_editeur(racine, horloge);
      // Set after the eraser returns, so that en_pause stops waiting for a pause that will not
      // come.
      fini = true;
    });
  }
  // True once the eraser is in its n-th pause; false when it ended before.
  bool en_pause(int n) {
    // Either event ends the wait. The second look at fini tells a pause from an ending, since the
    // count may have reached n before the eraser finished.
    return velto::essais::attendre([&] { return horloge.pauses() >= n || fini; }) && !fini;
  }

  fs::path racine = fs::temp_directory_path() / fmt::format("velto-effacement-tenu-{}", ::getpid());
  fs::path profil = racine / "0123456789abcdef";
  HorlogeAPas horloge;
  std::atomic<bool> fini = false;
  std::thread fil;
};

// A context being let go holds the folder; its process, noted while it held
// the profile, still holds it after letting go of the file, until it has ended.
TEST_F(EffacementTenu, AttendLesContextesPuisLaFinDeLeursProcessus) {
  // Announced before the thread starts, or the first attempt could already remove the folder.
  annoncer_liberations(1);
  lancer();
  EXPECT_TRUE(en_pause(1)) << "removed while a context was being let go";
  Gardien g(profil / "cookies.sqlite");
  ASSERT_GT(g.pid(), 0);
  // The shell opens the file some time after the spawn. The release is noted once it holds the
  // file, as that is when the processes to wait for are found.
  ASSERT_TRUE(velto::essais::attendre([&] { return tenu_par(g.pid()); }));
  noter_liberation(profil);
  g.lacher();
  ASSERT_TRUE(velto::essais::attendre([&] { return !tenu_par(g.pid()); }));
  // The second attempt finds no context left and no open file, only a process still running, and
  // pauses again.
  horloge.permettre();
  EXPECT_TRUE(en_pause(2)) << "removed while a process that held the profile still ran";
  EXPECT_TRUE(fs::exists(profil / "cookies.sqlite"));
  // Returns once the process has ended, so the attempt allowed next meets a zombie, which no
  // longer holds the eraser back.
  g.finir();
  horloge.permettre();
  fil.join();
  EXPECT_FALSE(fs::exists(racine));
  // Two attempts put off, one for the context and one for the process; the third removes the
  // folder. The clock agrees: two lengths of pause.
  EXPECT_EQ(horloge.pauses(), 2);
  EXPECT_EQ(horloge.maintenant_ms(), 2 * PAUSE_EFFACEMENT_PROFILS.count());
}

TEST_F(EffacementTenu, UnProfilToujoursTenuResteApresTrenteEssais) {
  Gardien g(profil / "cookies.sqlite");
  ASSERT_GT(g.pid(), 0);
  ASSERT_TRUE(velto::essais::attendre([&] { return tenu_par(g.pid()); }));
  lancer();
  // Grants the pauses one by one; en_pause turns false when the eraser gives up, which ends the
  // loop.
  for (int n = 1; en_pause(n); ++n) horloge.permettre();
  fil.join();
  // A pause lies between two attempts and none follows the last, so 30 attempts make 29 pauses.
  EXPECT_EQ(horloge.pauses(), ESSAIS_EFFACEMENT_PROFILS - 1);
  EXPECT_EQ(horloge.maintenant_ms(), (ESSAIS_EFFACEMENT_PROFILS - 1) * PAUSE_EFFACEMENT_PROFILS.count());
  // The process held the file throughout, so the eraser gave up and left the profile's content in
  // place.
  EXPECT_TRUE(fs::exists(profil / "cookies.sqlite"));
}

}  // namespace
}  // namespace velto::shell
