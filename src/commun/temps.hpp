// Time: Unix milliseconds and an injectable clock for time-driven behaviour.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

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
  // Sleeps for `duree` of this clock.
  virtual void pause(std::chrono::milliseconds duree);
  // With `verrou` (the lock of `cv`) held: waits on `cv` until `condition`
  // holds or this clock's monotonic time reaches `echeance`, and answers the
  // condition's last value. `condition` is evaluated with `verrou` held.
  virtual bool attendre_jusqua(std::unique_lock<std::mutex>& verrou, std::condition_variable& cv,
                               std::chrono::steady_clock::time_point echeance,
                               const std::function<bool()>& condition);
};

// The system clock (never destroyed).
Horloge& horloge_systeme();

// A clock that moves only when told to. Its pauses and waits end when another
// thread moves it far enough (a wait also ends when its condition holds).
class HorlogeManuelle final : public Horloge {
 public:
  explicit HorlogeManuelle(std::int64_t depart_ms = 1'700'000'000'000) : ms_(depart_ms) {}
  std::int64_t maintenant_ms() const override { return ms_; }
  std::chrono::steady_clock::time_point monotone() const override {
    return std::chrono::steady_clock::time_point(std::chrono::milliseconds(ms_));
  }
  void avancer(std::chrono::milliseconds d);
  void pause(std::chrono::milliseconds duree) override;
  bool attendre_jusqua(std::unique_lock<std::mutex>& verrou, std::condition_variable& cv,
                       std::chrono::steady_clock::time_point echeance,
                       const std::function<bool()>& condition) override;
  // Threads in a pause or a wait of this clock (tests move time once they wait).
  int en_attente() const { return en_attente_; }

 private:
  std::atomic<std::int64_t> ms_;
  std::atomic<int> en_attente_{0};
  std::mutex verrou_;
  std::condition_variable temps_change_;
  std::vector<std::condition_variable*> attentes_;  // under verrou_
};

}  // namespace velto
