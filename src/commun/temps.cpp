#include "commun/temps.hpp"

namespace velto {

std::int64_t maintenant_ms() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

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
