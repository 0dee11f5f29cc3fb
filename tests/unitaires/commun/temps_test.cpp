#include "commun/temps.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <ctime>
#include <mutex>
#include <optional>
#include <thread>

namespace velto {
namespace {

using namespace std::chrono_literals;

// Milliseconds, on the Unix epoch: between two readings of the seconds clock.
TEST(Temps, MaintenantEnMillisecondesUnix) {
  // time() reads a coarser clock that may lag the precise one by a tick.
  std::int64_t avant = (std::int64_t(std::time(nullptr)) - 1) * 1000;
  std::int64_t m = maintenant_ms();
  std::int64_t apres = (std::int64_t(std::time(nullptr)) + 2) * 1000;
  EXPECT_GE(m, avant);
  EXPECT_LT(m, apres);
  EXPECT_LE(m, horloge_systeme().maintenant_ms());
  EXPECT_LE(horloge_systeme().maintenant_ms() - m, 1000);
}

// Whole milliseconds rounded down; a clock set before 1970 reads 0.
TEST(Temps, MillisecondesDUneLecture) {
  using Lecture = std::chrono::system_clock::time_point;
  const struct {
    Lecture lecture;
    std::int64_t attendu;
  } cas[] = {
      {Lecture{}, 0},
      {Lecture{} + 1999us, 1},
      {Lecture{} + std::chrono::nanoseconds(1'700'000'000'123'999'999LL), 1'700'000'000'123},
      {Lecture{} - 1us, 0},
      {Lecture{} - 10s, 0},
      {Lecture{} - 24h * 365 * 20, 0},
  };
  for (const auto& c : cas)
    EXPECT_EQ(ms_unix(c.lecture), c.attendu) << c.lecture.time_since_epoch().count();
}

TEST(Temps, HorlogeManuelleAvanceSeulementQuandOnLeDit) {
  HorlogeManuelle h(1'000);
  const auto depart = h.monotone();
  EXPECT_EQ(h.maintenant_ms(), 1'000);
  EXPECT_EQ(h.monotone(), depart);
  h.avancer(48h);
  EXPECT_EQ(h.maintenant_ms(), 1'000 + 48 * 3'600'000LL);
  EXPECT_EQ(h.monotone() - depart, 48h);
}

// Pauses and waits of the manual clock end when the test moves time (or, for
// a wait, when its condition comes true), so the real durations stay in the code.
TEST(Temps, HorlogeManuelleEnAttente) {
  HorlogeManuelle h;
  const auto attendre_les_fils = [&](int n) {
    while (h.en_attente() < n) std::this_thread::yield();
  };
  std::atomic<bool> fini{false};
  std::thread pause([&] {
    h.pause(120s);
    fini = true;
  });
  attendre_les_fils(1);
  h.avancer(119s);
  EXPECT_FALSE(fini);
  h.avancer(1s);
  pause.join();
  EXPECT_TRUE(fini);

  std::mutex m;
  std::condition_variable cv;
  bool signal = false;
  std::optional<bool> reponse;
  const auto attente = [&] {
    std::unique_lock v(m);
    reponse = h.attendre_jusqua(v, cv, h.monotone() + 90s, [&] { return signal; });
  };
  std::thread echeance(attente);
  attendre_les_fils(1);
  h.avancer(90s);
  echeance.join();
  EXPECT_EQ(reponse, false);

  reponse.reset();
  std::thread reveil(attente);
  attendre_les_fils(1);
  {
    std::lock_guard v(m);
    signal = true;
  }
  cv.notify_one();
  reveil.join();
  EXPECT_EQ(reponse, true);
}

// The system clock waits for real: a short deadline passes, a condition that holds returns at once.
TEST(Temps, HorlogeSystemeEnAttente) {
  std::mutex m;
  std::condition_variable cv;
  std::unique_lock v(m);
  auto& h = horloge_systeme();
  const auto debut = std::chrono::steady_clock::now();
  EXPECT_FALSE(h.attendre_jusqua(v, cv, h.monotone() + 20ms, [] { return false; }));
  EXPECT_GE(std::chrono::steady_clock::now() - debut, 20ms);
  EXPECT_TRUE(h.attendre_jusqua(v, cv, h.monotone() + 3600s, [] { return true; }));
  h.pause(1ms);
}

}  // namespace
}  // namespace velto
