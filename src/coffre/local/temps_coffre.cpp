// The vault's replaceable clock.
#include "coffre/local/temps_coffre.hpp"

#include <atomic>

namespace velto::coffre {

namespace {
std::atomic<Horloge*>& horloge_choisie() {
  static std::atomic<Horloge*> h{nullptr};
  return h;
}
}  // namespace

Horloge& horloge_coffre() {
  Horloge* h = horloge_choisie().load();
  return h ? *h : horloge_systeme();
}

// The clock is not owned: it must outlive all reads made before another pointer, or nullptr, is
// stored here.
void utiliser_horloge_coffre(Horloge* horloge) { horloge_choisie().store(horloge); }

}  // namespace velto::coffre
