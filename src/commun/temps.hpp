// Time: Unix milliseconds and an injectable clock for time-driven behaviour.
#pragma once

#include <chrono>
#include <cstdint>

namespace velto {

// Current time as Unix milliseconds.
std::int64_t maintenant_ms();

// Unix milliseconds of a wall-clock reading, rounded down; a time before 1970
// gives 0 (a clock set back that far must not give negative times).
std::int64_t ms_unix(std::chrono::system_clock::time_point t);

// A clock that code with timers or ages takes by reference, so that tests can
// drive time by hand at the real durations' logic.
class Horloge {
 public:
  virtual ~Horloge() = default;
  virtual std::int64_t maintenant_ms() const = 0;          // wall clock, Unix ms
  virtual std::chrono::steady_clock::time_point monotone() const = 0;
};

// The system clock (never destroyed).
Horloge& horloge_systeme();

// A clock that moves only when told to.
class HorlogeManuelle final : public Horloge {
 public:
  explicit HorlogeManuelle(std::int64_t depart_ms = 1'700'000'000'000) : ms_(depart_ms) {}
  std::int64_t maintenant_ms() const override { return ms_; }
  std::chrono::steady_clock::time_point monotone() const override {
    return std::chrono::steady_clock::time_point(std::chrono::milliseconds(ms_));
  }
  void avancer(std::chrono::milliseconds d) { ms_ += d.count(); }

 private:
  std::int64_t ms_;
};

}  // namespace velto
