#include "commun/temps.hpp"

namespace velto {

std::int64_t ms_unix(std::chrono::system_clock::time_point t) {
  using namespace std::chrono;
  auto depuis = t.time_since_epoch();
  if (depuis < decltype(depuis)::zero()) return 0;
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

Horloge& horloge_systeme() {
  static auto* h = new HorlogeSysteme();
  return *h;
}

}  // namespace velto
