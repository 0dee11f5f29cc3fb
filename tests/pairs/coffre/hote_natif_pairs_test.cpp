// The built executable in host mode, driven through its pipes as a browser
// does, against gnome-keyring and a real vault file, beside this process as
// the desktop and util-linux flock holding the lock. Run by
// tests/integration/hote_natif.sh (VELTO_TROUSSEAU=gnome, VELTO_FLOCK; the
// wrong-code counters also against the fake Secret Service, which announces
// no change: VELTO_TROUSSEAU=faux-sans-defaut); skipped elsewhere.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <set>
#include <thread>

#include "aide/coffre/aide_coffre.hpp"
#include "aide/coffre/aide_pairs.hpp"
#include "coffre/creation.hpp"
#include "coffre/entrees.hpp"
#include "coffre/etat_coffre.hpp"
#include "coffre/manifestes.hpp"
#include "commun/fichiers.hpp"
#include "chemins_essais.hpp"

// Handed to posix_spawn so that the host runs with this process's environment, including the
// variables that were set for the case.
extern char** environ;

namespace velto::coffre::essais {
namespace {

using namespace std::chrono_literals;
using velto::essais::env;

// The executable started with `origine`, its standard input and output as pipes.
class HoteLance {
 public:
  // On a pipe failure pid_ stays -1 and both descriptors stay invalid: demander then answers ""
  // and fermer -1, so the case fails on its comparisons rather than hanging.
  explicit HoteLance(const std::string& origine) {
    int entree[2], sortie[2];
    // O_CLOEXEC keeps this process's ends out of the child. If the host inherited the writing end
    // of its own input, closing ecriture_ would never show it an end of file. The dup2 actions
    // below clear the flag on the copies placed at 0 and 1.
    if (::pipe2(entree, O_CLOEXEC) != 0 || ::pipe2(sortie, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, entree[0], 0);
    posix_spawn_file_actions_adddup2(&actions, sortie[1], 1);
    const std::string programme = velto::essais::dossier_construction() + "/veltosuite";
    // The origin goes as the first argument, the way Chromium browsers start a native messaging
    // host.
    const char* argv[] = {programme.c_str(), origine.c_str(), nullptr};
    // posix_spawn returns its error number and may leave pid_ unspecified on failure, so it is put
    // back to -1, the value fermer tests.
    if (::posix_spawn(&pid_, programme.c_str(), &actions, nullptr, const_cast<char**>(argv), environ) != 0) pid_ = -1;
    // The child's ends are closed here once it has its copies. With sortie[1] still open in this
    // process, lire would block forever after the host exits instead of seeing the end of the
    // stream.
    posix_spawn_file_actions_destroy(&actions);
    ::close(entree[0]);
    ::close(sortie[1]);
    ecriture_ = entree[1];
    lecture_ = sortie[0];
  }
  // Does nothing after an explicit fermer, which leaves pid_ at -1; otherwise it ends and reaps
  // the host when a case stops early on an assertion.
  ~HoteLance() { (void)fermer(); }
  // A copy would close the same descriptors and wait for the same process twice.
  HoteLance(const HoteLance&) = delete;
  HoteLance& operator=(const HoteLance&) = delete;

  // One request and its reply as the host writes it; "" when the host ended.
  std::string demander(const Json& requete) {
    const std::string texte = requete.dump();
    // Native messaging frames each message with its length in bytes, as 32 bits in the machine's
    // own byte order, followed by the JSON text. The reply is read the same way.
    const std::uint32_t n = std::uint32_t(texte.size());
    if (!ecrire(reinterpret_cast<const char*>(&n), 4) || !ecrire(texte.data(), texte.size())) return "";
    std::uint32_t m = 0;
    if (!lire(reinterpret_cast<char*>(&m), 4)) return "";
    std::string reponse(m, '\0');
    return lire(reponse.data(), m) ? reponse : "";
  }
  // Closes the input and answers the exit status.
  int fermer() {
    // The input is closed before the wait, since its end is what tells the host to finish; waiting
    // first would block both processes. A host killed by a signal gives -1, so a status of 0
    // proves a normal exit.
    if (pid_ < 0) return -1;
    ::close(ecriture_);
    ::close(lecture_);
    int statut = 0;
    ::waitpid(pid_, &statut, 0);
    pid_ = -1;
    return WIFEXITED(statut) ? WEXITSTATUS(statut) : -1;
  }

 private:
  // A pipe may take only part of a long message, hence the loop over what is left.
  bool ecrire(const char* p, std::size_t n) {
    while (n) {
      ssize_t r = ::write(ecriture_, p, n);
      if (r <= 0) return false;
      p += r;
      n -= std::size_t(r);
    }
    return true;
  }
  // Blocks until n bytes have come, as a long reply arrives in several pieces. A return of 0 from
  // read means the host closed its output.
  bool lire(char* p, std::size_t n) {
    while (n) {
      ssize_t r = ::read(lecture_, p, n);
      if (r <= 0) return false;
      p += r;
      n -= std::size_t(r);
    }
    return true;
  }
  pid_t pid_ = -1;
  int ecriture_ = -1, lecture_ = -1;
};

class HoteNatifTrousseau : public AvecDossier {
 protected:
  static inline const std::string K = cle_de('k');
  // Built from the first identifier the program accepts, so the cases follow that list if it
  // changes.
  static inline const std::string ORIGINE = origine_extension(IDENTIFIANTS_EXTENSION[0]);
  void SetUp() override {
    const std::string trousseau = env("VELTO_TROUSSEAU");
    if (trousseau != "gnome" && trousseau != "faux-sans-defaut")
      GTEST_SKIP() << "needs VELTO_TROUSSEAU=gnome (or faux-sans-defaut, a keyring that announces no change)";
    AvecDossier::SetUp();
    // The keyring, the distant cache and the session all outlive a case, so each one starts by
    // clearing them.
    vider_trousseau();
    oublier_cache_distant();
    verrouiller_session();
  }
  void TearDown() override {
    // Comes first, so that no synchronisation started by the case is still at work while the state
    // and folder it uses are taken away.
    attendre_fin_synchro();
    oublier_cache_distant();
    verrouiller_session();
    AvecDossier::TearDown();
  }
  // Alice signed in, this device's key, and a vault with `c` in it.
  void coffre_avec(const Contenu& c) {
    ASSERT_TRUE(comptes::ecrire_compte_stocke(comptes::ENTREE_COMPTE, ALICE));
    ASSERT_TRUE(enregistrer_cle_appareil(ALICE, K));
    auto g = verrou_coffre();
    ASSERT_TRUE(g) << g.error();
    ASSERT_TRUE(ecrire_coffre({ALICE, K}, c, false));
  }
  Contenu lire() { return ouvrir_coffre_local({ALICE, K}).value(); }
};

// One host process sees the account appear between two requests, which shows that it looks the
// account up again rather than once at its start. An account without a device key counts as
// connected, but its vault cannot be listed.
TEST_F(HoteNatifTrousseau, SansCompteNiCle) {
  HoteLance hote(ORIGINE);
  // Replies are compared as whole text here and below, so an extra field or a different key order
  // fails the case.
  EXPECT_EQ(hote.demander({{"type", "etat"}}), R"({"connecte":false,"ok":true})");
  // Merely asking for the state must not create a vault file.
  EXPECT_FALSE(fs::exists(dossier / (id_coffre(ALICE) + ".coffre")));
  ASSERT_TRUE(comptes::ecrire_compte_stocke(comptes::ENTREE_COMPTE, ALICE));
  EXPECT_EQ(hote.demander({{"type", "etat"}}), R"({"connecte":true,"ok":true})");
  EXPECT_EQ(hote.demander({{"type", "comptes"}, {"site", "example.com"}}),
            R"({"erreur":"Ouvrez d’abord « Mon coffre » dans VeltoSuite.","ok":false})");
  EXPECT_EQ(hote.fermer(), 0);
}

TEST_F(HoteNatifTrousseau, SitesEtCodeFaux) {
  Contenu c;
  c.code = code_de_2580();
  c.entrees = {{"e-http", "http://example.com", "moi", "un", "", 1, 1, false},
               {"e-https", "https://example.com", "toi", "deux", "", 1, 1, false}};
  coffre_avec(c);
  noter_deverrouillage(ALICE, ModeSession::Code);
  EXPECT_EQ(coffre_etat().essais_restants, 10u);

  HoteLance hote(ORIGINE);
  // A page on a subdomain over https is offered both entries. The same site over http, below, gets
  // only the http one, so a password saved for https is not offered to a plain page.
  EXPECT_EQ(hote.demander({{"type", "comptes"}, {"site", "https://login.example.com/"}}),
            R"({"bloque":false,"codeDefini":true,"comptes":[{"id":"e-http","identifiant":"moi","site":"example.com"},)"
            R"({"id":"e-https","identifiant":"toi","site":"example.com"}],"ok":true})");
  EXPECT_EQ(hote.demander({{"type", "comptes"}, {"site", "http://example.com/"}}),
            R"({"bloque":false,"codeDefini":true,"comptes":[{"id":"e-http","identifiant":"moi","site":"example.com"}],"ok":true})");
  EXPECT_EQ(hote.demander({{"type", "remplir"}, {"site", "https://example.com"}, {"id", "e-http"}, {"code", "1111"}}),
            R"({"erreur":"Code incorrect. Encore 9 essais avant que le mot de passe du compte soit demandé.","ok":false})");
  // The host counted the wrong code in its own process, and this one sees it: 10 tries become 9.
  // The right code below brings the count back to 10.
  EXPECT_EQ(coffre_etat().essais_restants, 9u);
  EXPECT_EQ(hote.demander({{"type", "remplir"}, {"site", "https://example.com"}, {"id", "e-http"}, {"code", "2580"}}),
            R"({"identifiant":"moi","motDePasse":"un","ok":true})");
  EXPECT_EQ(coffre_etat().essais_restants, 10u);
  EXPECT_EQ(hote.fermer(), 0);
}

// A site whose list of accounts would make a reply over the browsers' 1 MiB:
// the host answers the error the extension shows, then serves the next requests.
TEST_F(HoteNatifTrousseau, ListeTropLonguePourLeNavigateur) {
  // 3000 identifiers of more than 400 characters make over 1,200,000 bytes, past the limit of
  // 1,048,576. The extra entry for another site gives a short reply to ask for afterwards.
  Contenu c;
  for (int i = 0; i < 3000; ++i)
    c.entrees.push_back({"e" + std::to_string(i), "example.com", std::string(400, 'a') + std::to_string(i), "x", "", 1, 1,
                         false});
  c.entrees.push_back({"seul", "autre.fr", "moi", "x", "", 1, 1, false});
  coffre_avec(c);
  HoteLance hote(ORIGINE);
  const std::string longue = hote.demander({{"type", "comptes"}, {"site", "https://example.com/"}});
  // Compared with == inside EXPECT_TRUE, so that a failure prints the size and the first 120 bytes
  // instead of more than a megabyte.
  EXPECT_TRUE(longue ==
              R"({"erreur":"La réponse est trop longue pour le navigateur : ouvrez « Mon coffre » dans VeltoSuite.","ok":false})")
      << longue.size() << " octets : " << longue.substr(0, 120);
  EXPECT_EQ(hote.demander({{"type", "comptes"}, {"site", "https://autre.fr/"}}),
            R"({"bloque":false,"codeDefini":false,"comptes":[{"id":"seul","identifiant":"moi","site":"autre.fr"}],"ok":true})");
  EXPECT_EQ(hote.demander({{"type", "etat"}}), R"({"connecte":true,"ok":true})");
  EXPECT_EQ(hote.fermer(), 0);
}

// A wrong code counted by the host in the keyring, while this process holds
// a read of the key entry from an earlier save (which no announcement has
// moved on when the keyring makes none): a new device code clears the
// counters there too, so that they do not come back at the next read.
TEST_F(HoteNatifTrousseau, NouveauCodeEffaceLesCompteursDeLHote) {
  Contenu c;
  c.code = code_de_2580();
  c.entrees = {{"e1", "https://example.com", "moi", "un", "", 1, 1, false}};
  coffre_avec(c);
  noter_deverrouillage(ALICE, ModeSession::Compte);
  auto enregistre = coffre_enregistrer({std::nullopt, "autre.fr", "moi", "x", ""});
  ASSERT_TRUE(enregistre) << enregistre.error();
  // The save's synchronisation must be over before the host counts its failure, so that the two do
  // not overlap.
  attendre_fin_synchro();
  // Reads the keyring entry itself instead of asking coffre_etat, whose answer could come from
  // what this process already holds. No value means that the entry has no counters.
  auto compteurs = [] {
    const std::string secret = comptes::lire_trousseau(nom_entree_cle(ALICE)).value().value_or("");
    return lire_secret_cle(secret).compteurs;
  };

  HoteLance hote(ORIGINE);
  EXPECT_EQ(hote.demander({{"type", "remplir"}, {"site", "https://example.com"}, {"id", "e1"}, {"code", "1111"}}),
            R"({"erreur":"Code incorrect. Encore 9 essais avant que le mot de passe du compte soit demandé.","ok":false})");
  // The host has exited before the counters are read, so nothing else can change them from here
  // on.
  EXPECT_EQ(hote.fermer(), 0);
  ASSERT_TRUE(compteurs());
  EXPECT_EQ(compteurs()->echecs, 1u);

  auto etat = coffre_creer_code("2468", "18/12/2026");
  ASSERT_TRUE(etat) << etat.error();
  attendre_fin_synchro();
  // Taken once, so that the value tested and the one printed on failure are the same.
  const auto restes = compteurs();
  EXPECT_FALSE(restes) << restes->echecs << " échec(s) encore dans le trousseau";
  // Failures are recorded both in the keyring entry and in the vault file, so each is checked,
  // then the number of tries this process reports.
  EXPECT_EQ(lire().essais.echecs, 0u);
  EXPECT_EQ(coffre_etat().essais_restants, 10u);
}

TEST_F(HoteNatifTrousseau, OrigineInconnueRefusee) {
  // Account, key and vault are all in place, so the refusal can come only from the origin.
  Contenu c;
  c.code = code_de_2580();
  c.entrees = {{"e1", "example.com", "moi", "secret", "", 1, 1, false}};
  coffre_avec(c);
  const std::string avant = lire_fichier(*chemin_fichier_coffre(ALICE)).value();
  const std::string secret_avant = *comptes::lire_trousseau(nom_entree_cle(ALICE)).value();
  HoteLance hote("chrome-extension://aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa/");
  // Each request the extension can make gets the same refusal, and the host stays up to answer the
  // next one.
  for (const auto& d : demandes_extension())
    EXPECT_EQ(hote.demander(d), R"({"erreur":"Cette extension n’est pas autorisée à ouvrir le coffre.","ok":false})")
        << d.dump();
  EXPECT_EQ(hote.fermer(), 0);
  // File and keyring entry are compared with the copies taken before the host started: a refused
  // caller leaves no trace, not even a counted failure.
  EXPECT_EQ(lire_fichier(*chemin_fichier_coffre(ALICE)).value(), avant);
  EXPECT_EQ(*comptes::lire_trousseau(nom_entree_cle(ALICE)).value(), secret_avant);
}

TEST_F(HoteNatifTrousseau, VerrouTenuParFlock) {
  if (env("VELTO_FLOCK").empty()) GTEST_SKIP() << "needs VELTO_FLOCK (util-linux flock)";
  coffre_avec({});
  const std::string avant = lire_fichier(*chemin_fichier_coffre(ALICE)).value();
  HoteLance hote(ORIGINE);
  // The host is up and has reached the keyring before the lock is taken.
  EXPECT_EQ(hote.demander({{"type", "etat"}}), R"({"connecte":true,"ok":true})");
  // The 4 seconds outlast the 3 seconds for which verrou_coffre keeps trying, so the host gives up
  // while the other process still holds the lock. A shorter hold would let the save through.
  tenir_verrou("4");
  EXPECT_EQ(hote.demander({{"type", "enregistrer"}, {"site", "a.fr"}, {"identifiant", "moi"}, {"motDePasse", "x"}}),
            R"({"erreur":"Le coffre est occupé, réessayez.","ok":false})");
  EXPECT_EQ(lire_fichier(*chemin_fichier_coffre(ALICE)).value(), avant);
  EXPECT_EQ(hote.fermer(), 0);
}

// Two processes save into the same file at once. A save reads the vault, adds an entry and writes
// it all back, so without one lock around the whole sequence the later writer would erase the
// other's entry.
TEST_F(HoteNatifTrousseau, EnregistrementsCroisesSansPerte) {
  coffre_avec({});
  noter_deverrouillage(ALICE, ModeSession::Code);
  // Being constexpr, N can be used in the thread's lambda without a capture.
  constexpr int N = 50;
  HoteLance hote(ORIGINE);
  std::thread bureau([] {
    for (int i = 0; i < N; ++i) {
      auto r = coffre_enregistrer({std::nullopt, "bureau" + std::to_string(i) + ".fr", "moi", "b", ""});
      EXPECT_TRUE(r) << r.error();
    }
  });
  for (int i = 0; i < N; ++i)
    EXPECT_EQ(hote.demander({{"type", "enregistrer"},
                             {"site", "hote" + std::to_string(i) + ".fr"},
                             {"identifiant", "moi"},
                             {"motDePasse", "h"}}),
              R"({"ok":true})");
  // Joined before the vault is read, so that the desktop's 50 saves are all done.
  bureau.join();
  EXPECT_EQ(hote.fermer(), 0);
  std::set<std::string> sites;
  for (const auto& e : lire().entrees) sites.insert(e.site);
  // Every save uses its own site, so 2 × 50 distinct names means nothing was lost. The loop below
  // names the ones missing.
  EXPECT_EQ(sites.size(), std::size_t(2 * N));
  for (int i = 0; i < N; ++i) {
    EXPECT_TRUE(sites.count("bureau" + std::to_string(i) + ".fr")) << i;
    EXPECT_TRUE(sites.count("hote" + std::to_string(i) + ".fr")) << i;
  }
}

}  // namespace
}  // namespace velto::coffre::essais
