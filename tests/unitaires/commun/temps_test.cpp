#include "commun/temps.hpp"

#include <gtest/gtest.h>

#include <ctime>

namespace velto {
namespace {

using namespace std::chrono_literals;

// Milliseconds, on the Unix epoch: between two readings of the seconds clock.
TEST(Temps, MaintenantEnMillisecondesUnix) {
  std::int64_t avant = std::int64_t(std::time(nullptr)) * 1000;
  std::int64_t m = maintenant_ms();
  std::int64_t apres = (std::int64_t(std::time(nullptr)) + 1) * 1000;
  EXPECT_GE(m, avant);
  EXPECT_LT(m, apres);
  EXPECT_LE(m, horloge_systeme().maintenant_ms());
  EXPECT_LE(horloge_systeme().maintenant_ms() - m, 1000);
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
