/*
 * Tests a lock file held through flock, with the wait measured on a clock the test supplies. That
 * clock moves only when the code pauses, so a three-second wait takes no real time and its length
 * can be checked exactly. The fixture gives each test its own folder and plays the rival holder
 * with a separate open of the same file, which flock treats as a stranger even within one process.
 */
#include "commun/verrou_fichier.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <functional>
#include <optional>

namespace velto {
namespace {

using namespace std::chrono_literals;

// A clock whose pauses move it at once, calling `a_chaque_pas` after each.
class HorlogeDesPas final : public Horloge {
 public:
  std::int64_t maintenant_ms() const override { return ms_; }
  std::chrono::steady_clock::time_point monotone() const override {
    return std::chrono::steady_clock::time_point(std::chrono::milliseconds(ms_));
  }
  // Time moves before the callback runs, so the callback sees the new total.
  void pause(std::chrono::milliseconds d) override {
    ms_ += d.count();
    if (a_chaque_pas) a_chaque_pas();
  }
  std::chrono::milliseconds ecoule() const { return std::chrono::milliseconds(ms_); }
  std::function<void()> a_chaque_pas;

 private:
  std::int64_t ms_ = 0;
};

class VerrouFichierEssai : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the final name over the X's, so this must be a writable array.
    char modele[] = "/tmp/velto-verrou.XXXXXX";
    ASSERT_NE(::mkdtemp(modele), nullptr);
    racine_ = modele;
    chemin_ = racine_ / "application.verrou";
  }
  void TearDown() override {
    std::error_code e;
    // The error_code overload keeps a failed clean-up from throwing.
    fs::remove_all(racine_, e);
  }
  // Another open file that holds the flock, as another process would.
  Descripteur tenir_ailleurs() {
    // The lock lasts as long as the returned descriptor, so the caller must keep it.
    Descripteur fd(::open(chemin_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
    EXPECT_EQ(::flock(fd.get(), LOCK_EX | LOCK_NB), 0);
    return fd;
  }
  bool libre() {
    // A successful probe takes the lock itself and gives it back when fd closes on return. Without
    // O_CREAT, a missing file counts as not free.
    Descripteur fd(::open(chemin_.c_str(), O_RDWR | O_CLOEXEC));
    return fd && ::flock(fd.get(), LOCK_EX | LOCK_NB) == 0;
  }
  fs::path racine_, chemin_;
  HorlogeDesPas horloge_;
};

TEST_F(VerrouFichierEssai, TenuJusquALaFinPuisLibre) {
  // With no mask, the 0600 checked below can only come from the mode the code asks for. The old
  // mask returns before any assertion can leave the test.
  const mode_t ancien = ::umask(0);
  {
    auto v = prendre_verrou_fichier(chemin_, 3000ms, horloge_);
    ::umask(ancien);
    ASSERT_TRUE(v);
    EXPECT_TRUE(v->tenu());
    EXPECT_FALSE(libre());
    struct stat st{};
    ASSERT_EQ(::stat(chemin_.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_EQ(st.st_size, 0);
  }
  EXPECT_TRUE(libre());
  EXPECT_TRUE(fs::exists(chemin_));  // never removed
  EXPECT_EQ(horloge_.ecoule(), 0ms);
}

TEST_F(VerrouFichierEssai, TenuAilleursJusquAuBoutDeLAttente) {
  auto autre = tenir_ailleurs();
  auto v = prendre_verrou_fichier(chemin_, 3000ms, horloge_);
  ASSERT_FALSE(v);
  EXPECT_EQ(v.error().genre, EchecVerrouFichier::Genre::Occupe);
  // The pauses must add up to the limit exactly, neither short of it nor past it.
  EXPECT_EQ(horloge_.ecoule(), 3000ms);

  // Without a wait, the first refusal answers.
  HorlogeDesPas sans_attente;
  EXPECT_EQ(prendre_verrou_fichier(chemin_, 0ms, sans_attente).error().genre, EchecVerrouFichier::Genre::Occupe);
  EXPECT_EQ(sans_attente.ecoule(), 0ms);
}

TEST_F(VerrouFichierEssai, LacheAilleursPendantLAttente) {
  auto autre = tenir_ailleurs();
  // The rival lets go during the pause that reaches 1000 ms, and the next try must succeed without
  // another pause.
  horloge_.a_chaque_pas = [&] {
    if (horloge_.ecoule() >= 1000ms) autre = Descripteur();
  };
  auto v = prendre_verrou_fichier(chemin_, 3000ms, horloge_);
  ASSERT_TRUE(v);
  EXPECT_TRUE(v->tenu());
  EXPECT_EQ(horloge_.ecoule(), 1000ms);
}

// A child process started while the lock is held (a helper program, or the
// program restarting itself) does not keep it once this process lets go.
TEST_F(VerrouFichierEssai, UnEnfantNeLeGardePas) {
  // An optional lets the lock be dropped by reset() while the child still runs.
  std::optional<VerrouFichier> v;
  {
    auto r = prendre_verrou_fichier(chemin_, 0ms, horloge_);
    ASSERT_TRUE(r);
    v.emplace(std::move(*r));
  }
  // The pipe's write end goes at the child's exec: end of file says it is done.
  int tube[2];
  ASSERT_EQ(::pipe2(tube, O_CLOEXEC), 0);
  // A flock belongs to the open file, which fork shares: a copy surviving the exec could keep it
  // held while sleep runs.
  pid_t enfant = ::fork();
  ASSERT_GE(enfant, 0);
  if (enfant == 0) {
    ::execl("/bin/sleep", "sleep", "60", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(tube[1]);
  char octet;
  // End of file comes only once every write end is closed, which is why the parent closed its own
  // first.
  while (::read(tube[0], &octet, 1) < 0 && errno == EINTR) {
  }
  ::close(tube[0]);
  v.reset();
  // Checked after the child is killed and reaped, so a failure leaves no process behind.
  const bool pris = prendre_verrou_fichier(chemin_, 0ms, horloge_).has_value();
  ::kill(enfant, SIGKILL);
  ::waitpid(enfant, nullptr, 0);
  EXPECT_TRUE(pris);
}

TEST_F(VerrouFichierEssai, SansFlockRienNEstTenu) {
  SansFlockPourEssais sans_flock;
  // Where flock is not available, both calls succeed at once, and tenu() is what tells the caller
  // that nothing is excluded.
  auto premier = prendre_verrou_fichier(chemin_, 3000ms, horloge_);
  auto second = prendre_verrou_fichier(chemin_, 3000ms, horloge_);
  ASSERT_TRUE(premier);
  ASSERT_TRUE(second);
  EXPECT_FALSE(premier->tenu());
  EXPECT_FALSE(second->tenu());
  EXPECT_EQ(horloge_.ecoule(), 0ms);
}

TEST_F(VerrouFichierEssai, FichierImpossible) {
  // The link's target does not exist: following it while creating the file would make "ailleurs",
  // which is checked at the end.
  ASSERT_EQ(::symlink((racine_ / "ailleurs").c_str(), chemin_.c_str()), 0);
  const struct {
    fs::path chemin;
    int erreur;
  } cas[] = {
      {chemin_, ELOOP},                             // a link is not followed
      {racine_ / "absent" / "application.verrou", ENOENT},  // the folder is not made here
  };
  for (const auto& c : cas) {
    SCOPED_TRACE(c.chemin.string());
    auto v = prendre_verrou_fichier(c.chemin, 3000ms, horloge_);
    ASSERT_FALSE(v);
    EXPECT_EQ(v.error().genre, EchecVerrouFichier::Genre::Systeme);
    EXPECT_EQ(v.error().erreur, c.erreur);
  }
  EXPECT_FALSE(fs::exists(racine_ / "ailleurs"));
  // Only a busy lock is worth waiting for; these errors must come back without a pause.
  EXPECT_EQ(horloge_.ecoule(), 0ms);
}

}  // namespace
}  // namespace velto
