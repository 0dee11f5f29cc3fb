/*
 * Reads wall time as Unix milliseconds and offers two clocks behind one interface, the system's
 * and one moved by hand. On the manual clock, avancer() adds to the time, then signals the
 * sleeping pauses and the condition variable of each registered wait. Those threads compare the
 * new time with their own deadline and sleep again if it is not reached.
 */
#include "commun/temps.hpp"

#include <algorithm>
#include <thread>

namespace velto {

std::int64_t ms_unix(std::chrono::system_clock::time_point t) {
  using namespace std::chrono;
  auto depuis = t.time_since_epoch();
  if (depuis < decltype(depuis)::zero()) return 0;
  // The cast truncates toward zero, which is rounding down only because negative times have
  // already left.
  return duration_cast<milliseconds>(depuis).count();
}

std::int64_t maintenant_ms() { return ms_unix(std::chrono::system_clock::now()); }

namespace {
class HorlogeSysteme final : public Horloge {
 public:
  std::int64_t maintenant_ms() const override { return velto::maintenant_ms(); }
  std::chrono::steady_clock::time_point monotone() const override {
    return std::chrono::steady_clock::now();
  }
};
}  // namespace

void Horloge::pause(std::chrono::milliseconds duree) { std::this_thread::sleep_for(duree); }

bool Horloge::attendre_jusqua(std::unique_lock<std::mutex>& verrou, std::condition_variable& cv,
                              std::chrono::steady_clock::time_point echeance,
                              const std::function<bool()>& condition) {
  // The system clock's monotonic time is steady_clock's own.
  return cv.wait_until(verrou, echeance, condition);
}

void HorlogeManuelle::avancer(std::chrono::milliseconds d) {
  std::lock_guard v(verrou_);
  // Changed under the lock, so a pause cannot miss the signal between its test and its sleep.
  ms_ += d.count();
  temps_change_.notify_all();
  for (auto* cv : attentes_) cv->notify_all();
}

void HorlogeManuelle::pause(std::chrono::milliseconds duree) {
  std::unique_lock v(verrou_);
  // A pause of 100 begun at 1000 ends at 1100, reached in one advance or several.
  const std::int64_t fin = ms_ + duree.count();
  ++en_attente_;
  temps_change_.wait(v, [&] { return ms_ >= fin; });
  --en_attente_;
}

bool HorlogeManuelle::attendre_jusqua(std::unique_lock<std::mutex>& verrou, std::condition_variable& cv,
                                      std::chrono::steady_clock::time_point echeance,
                                      const std::function<bool()>& condition) {
  {
    // Held only for the registration: keeping it through the wait would block avancer().
    std::lock_guard v(verrou_);
    attentes_.push_back(&cv);
  }
  ++en_attente_;
  bool vrai;
  // avancer() signals `cv` without holding `verrou`: a signal that falls
  // between the test and the wait is caught by the next short real wait.
  while (!(vrai = condition()) && monotone() < echeance) cv.wait_for(verrou, std::chrono::milliseconds(2));
  --en_attente_;
  std::lock_guard v(verrou_);
  // Removes one entry only, so another thread waiting on the same `cv` stays registered.
  attentes_.erase(std::find(attentes_.begin(), attentes_.end(), &cv));
  return vrai;
}

Horloge& horloge_systeme() {
  static auto* h = new HorlogeSysteme();
  return *h;
}

}  // namespace velto
