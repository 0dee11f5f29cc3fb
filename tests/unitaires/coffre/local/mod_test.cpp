// The vault's identity, its paths, the account password it uses and its lock.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>

#include <atomic>
#include <thread>

#include "aide/coffre/aide_coffre.hpp"
#include "commun/base64.hpp"
#include "commun/fichiers.hpp"

namespace velto::coffre::essais {
namespace {

using namespace std::chrono_literals;

// The account's identity is its server and a name joined by "|". The id is 32 hexadecimal
// characters that also name the vault file, so the expected ids are written out: a change in how
// they are derived would leave existing vaults under names nobody looks for.
TEST(IdentiteCoffre, FormesDuCompte) {
  // The server counts exactly as written. With or without its final slash, alice gets two
  // identities, two ids and so two vaults.
  struct Cas {
    comptes::StoredAccount compte;
    std::string identite, id;
  } cas[] = {
      {ALICE, "https://cloud.nuage.test/|alice", "99f823106bda5809a2d0e059e1492b7a"},
      {{"https://cloud.nuage.test", "alice", "", "", ""}, "https://cloud.nuage.test|alice",
       "a4a501111aca294a56d54f4462ae2808"},
      // The name the vault was made under wins over any user name.
      {{"https://cloud.nuage.test/", "alice", "", "", "Alice"}, "https://cloud.nuage.test/|Alice",
       "05f3a603db903b4fd83877f9558077fc"},
      {{"https://cloud.nuage.test/", "alice.nouvelle", "", "", "Alice"}, "https://cloud.nuage.test/|Alice",
       "05f3a603db903b4fd83877f9558077fc"},
  };
  for (const auto& c : cas) {
    EXPECT_EQ(identite_coffre(c.compte), c.identite);
    EXPECT_EQ(id_coffre(c.compte), c.id) << c.identite;
  }
}

class CheminsCoffre : public AvecDossierCoffre {};

TEST_F(CheminsCoffre, DossierEtFichiers) {
  EXPECT_EQ(*dossier_coffre(), dossier);
  EXPECT_EQ(*chemin_fichier_coffre(ALICE), dossier / "99f823106bda5809a2d0e059e1492b7a.coffre");
  EXPECT_FALSE(chemin_existe(dossier));  // resolving made nothing

  // A relative XDG value counts as none: the home folder's is used.
  velto::essais::Variable relatif("XDG_DATA_HOME", "relatif/donnees");
  // HOME points into the test's own folder, so the fallback path resolves there and not in the
  // real home of whoever runs the test.
  velto::essais::Variable maison("HOME", racine.string());
  EXPECT_EQ(*dossier_coffre(), racine / ".local/share/fr.veltosuite.desktop/coffre");
}

TEST_F(CheminsCoffre, FeuilleSansDossierDeFeuille) {
  auto chemin = chemin_feuille_pdf(ALICE);
  ASSERT_TRUE(chemin) << chemin.error();
  fs::path fichiers = racine / "cache/fr.veltosuite.desktop/fichiers";
  EXPECT_EQ(*chemin, fichiers / "feuille-de-secours/99f823106bda5809a2d0e059e1492b7a/Feuille de secours VeltoSuite.pdf");
  // As for the vault file, asking for the sheet's path only computes it; whoever writes the sheet
  // has to create the folder.
  EXPECT_FALSE(chemin_existe(fichiers / "feuille-de-secours"));
}

TEST_F(CheminsCoffre, SupprimerFichierEtSonDossierVide) {
  fs::path seul = racine / "seul" / "f", voisin = racine / "deux" / "f";
  ASSERT_TRUE(ecrire_fichier_etat(seul, "x"));
  ASSERT_TRUE(ecrire_fichier_etat(voisin, "x"));
  ASSERT_TRUE(ecrire_fichier_etat(racine / "deux" / "g", "x"));
  supprimer_fichier(seul);
  supprimer_fichier(voisin);
  // A file that is already gone, in a folder that never existed, must be accepted quietly: the
  // call has no result to check.
  supprimer_fichier(racine / "absent" / "f");
  EXPECT_FALSE(chemin_existe(racine / "seul"));
  EXPECT_FALSE(chemin_existe(voisin));
  // The folder goes only once it is empty. Here g still lives next to the deleted f, so "deux"
  // stays, while "seul" went with its single file.
  EXPECT_TRUE(chemin_existe(racine / "deux" / "g"));
}

class MotDePasseCompte : public AvecDossierCoffre {};

TEST_F(MotDePasseCompte, SeulLeCompteConnecteAvecSonMotDePasse) {
  connecter(ALICE, "secret");
  auto c = mot_de_passe_compte(ALICE);
  ASSERT_TRUE(c) << c.error();
  EXPECT_EQ(c->compte, ALICE);
  EXPECT_EQ(c->autorisation, "Basic " + base64_encoder("alice:secret"));

  EXPECT_EQ(mot_de_passe_compte(BOB).error(), TEXTE_MOT_DE_PASSE_INTROUVABLE);
  // The password is still in the keyring, but an account marked as refused is answered with the
  // same text as one that is not connected.
  comptes::marquer_compte_refuse(ALICE.server, ALICE.username);
  EXPECT_EQ(mot_de_passe_compte(ALICE).error(), TEXTE_MOT_DE_PASSE_INTROUVABLE);
  // The account is still marked refused at this point, yet the keyring's own error comes out: a
  // failed read is not disguised as a missing password.
  magasin->echec_lecture.insert("account");
  EXPECT_EQ(mot_de_passe_compte(ALICE).error(), "lecture refusée : account");
}

// The lock against a manual clock: every wait of the lock moves it by its step.
class VerrouCoffre : public AvecDossierCoffre {
 protected:
  // Nothing really sleeps: a wait moves the manual clock first, then runs the callback, so
  // ecoule() inside the callback already counts the step under way.
  AttenteVerrou attente(std::function<void()> a_chaque_pas = {}) {
    return {horloge, [this, a_chaque_pas](std::chrono::milliseconds d) {
              horloge.avancer(d);
              if (a_chaque_pas) a_chaque_pas();
            }};
  }
  // The clock only moves forward through a test, so a test that measures a second wait must set
  // debut again first.
  std::chrono::milliseconds ecoule() const {
    return std::chrono::duration_cast<std::chrono::milliseconds>(horloge.monotone() - debut);
  }
  // Another open file that holds the flock, as another process would.
  int tenir_flock() {
    fs::create_directories(dossier);
    // A flock belongs to the open file, not to the process, so this separate open conflicts with
    // the lock's own even inside one process. The caller has to close the descriptor to let it go.
    int fd = ::open((dossier / "coffre.verrou").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    EXPECT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);
    return fd;
  }
  HorlogeManuelle horloge;
  std::chrono::steady_clock::time_point debut = horloge.monotone();
};

TEST_F(VerrouCoffre, FichierTenuAilleurs) {
  int fd = tenir_flock();
  EXPECT_EQ(verrou_coffre(attente()).error(), TEXTE_COFFRE_OCCUPE);
  EXPECT_EQ(ecoule(), 3000ms);  // 60 tries 50 ms apart, and not one before the end

  debut = horloge.monotone();
  auto g = verrou_coffre(attente([&] {
    // The file is released after 20 steps of 50 ms. The exchange leaves -1 behind, so a later step
    // cannot close the same number twice.
    if (ecoule() >= 1000ms && fd >= 0) ::close(std::exchange(fd, -1));
  }));
  ASSERT_TRUE(g) << g.error();
  EXPECT_TRUE(g->verrou_fichier());
  EXPECT_EQ(ecoule(), 1000ms);
}

TEST_F(VerrouCoffre, DeuxFilsSExcluent) {
  for (bool flock_present : {true, false}) {
    SCOPED_TRACE(flock_present ? "flock" : "sans flock");
    // Lives for one turn of the loop, so the absence of flock covers both threads and ends with
    // the turn.
    std::optional<FlockAbsentPourEssais> sans_flock;
    if (!flock_present) sans_flock.emplace();
    std::atomic<bool> pris{false}, lacher{false};
    std::atomic<int> dedans{0};
    std::thread autre([&] {
      HorlogeManuelle libre;
      // This thread comes first and finds the lock free, so it needs no wait function. It has its
      // own clock because the fixture's is moved by the main thread.
      auto g = verrou_coffre({libre, {}});
      EXPECT_TRUE(g) << g.error();
      // Without flock the lock is still granted, on the mutex alone, and the guard says so.
      EXPECT_EQ(g && g->verrou_fichier(), flock_present);
      dedans++;
      pris = true;
      while (!lacher) std::this_thread::sleep_for(1ms);
      // Counted down before the guard is destroyed at the end of the lambda, so whoever gets the
      // lock next must read 0.
      dedans--;
    });
    while (!pris) std::this_thread::sleep_for(1ms);
    debut = horloge.monotone();
    auto g = verrou_coffre(attente([&] {
      if (ecoule() >= 1000ms && !lacher) {
        lacher = true;
        // Joining inside the wait step ensures the other guard is gone before the next try, which
        // makes the 1000 ms exact. The test on lacher keeps the join from running twice.
        autre.join();
      }
    }));
    ASSERT_TRUE(g) << g.error();
    EXPECT_EQ(dedans.load(), 0);
    EXPECT_EQ(ecoule(), 1000ms);
  }
}

TEST_F(VerrouCoffre, MutexTenuJusquAuBoutDuBudget) {
  auto g = verrou_coffre(attente());
  ASSERT_TRUE(g);
  std::string erreur;
  // The shared manual clock is not raced here: the main thread is blocked in join while the other
  // one moves it, and still holds g.
  std::thread([&] { erreur = verrou_coffre(attente()).error(); }).join();
  EXPECT_EQ(erreur, TEXTE_COFFRE_OCCUPE);
  EXPECT_EQ(ecoule(), 3000ms);
}

TEST_F(VerrouCoffre, DossierEtFichierPrives) {
  // With no umask to hide a loose mode, the modes checked below are those the code itself asks
  // for.
  SansUmask sans_umask;
  {
    auto g = verrou_coffre(attente());
    ASSERT_TRUE(g) << g.error();
  }
  EXPECT_EQ(mode_de(dossier), 0700u);
  EXPECT_EQ(mode_de(dossier / "coffre.verrou"), 0600u);
  EXPECT_EQ(ecoule(), 0ms);
}

TEST_F(VerrouCoffre, EchecRendLeMutex) {
  // The application folder is a file: nothing can be made under it.
  fs::path application = dossier.parent_path();
  ASSERT_TRUE(ecrire_fichier_etat(application, "pas un dossier"));
  auto r = verrou_coffre(attente());
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().starts_with("Coffre : ")) << r.error();
  fs::remove(application);
  EXPECT_TRUE(verrou_coffre(attente()));
  EXPECT_EQ(ecoule(), 0ms);  // the failed call let the mutex go
}

}  // namespace
}  // namespace velto::coffre::essais
