#include "commun/temps.hpp"

#include <gtest/gtest.h>

#include <ctime>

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

}  // namespace
}  // namespace velto
