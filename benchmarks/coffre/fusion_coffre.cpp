// The merge of 10,000 local and 10,000 cloud vault entries beside the work it
// is made of: an ordered-map insert of the same records and one sort. Prints
// the median seconds of each over alternating runs and their ratio, which
// must stay within 2.
// Usage: velto_banc_fusion
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "coffre/partage.hpp"

namespace {

using velto::coffre::Entree;
constexpr int ENTREES = 10'000;
constexpr int TOURS = 15;
constexpr std::int64_t MAINTENANT = 1'800'000'000'000;

// Half the ids shared by both sides, half on one side only; the cloud side
// changed later on every other shared entry.
std::vector<Entree> cote(int decalage, std::int64_t modifie) {
  std::vector<Entree> r;
  for (int i = 0; i < ENTREES; ++i) {
    const int n = i + decalage;
    r.push_back({"id-" + std::to_string(n * 7919 % 1'000'003), "https://site-" + std::to_string(n) + ".test",
                 "utilisateur" + std::to_string(n), "mot-de-passe-" + std::to_string(n), "",
                 std::uint64_t(n % 997), std::uint64_t(modifie + (n % 2)), n % 50 == 0});
  }
  return r;
}

template <typename F>
double secondes(F f) {
  auto debut = std::chrono::steady_clock::now();
  f();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - debut).count();
}

}  // namespace

int main() {
  const auto locales = cote(0, MAINTENANT - 1000);
  velto::coffre::Partage cloud{1, 3, cote(ENTREES / 2, MAINTENANT - 500), {}};
  std::vector<double> nous, base;
  std::size_t garde = 0;
  for (int t = 0; t < TOURS; ++t) {
    nous.push_back(secondes([&] {
      garde += velto::coffre::fusionner_partage(locales, {}, cloud, MAINTENANT - 2000, MAINTENANT).entrees.size();
    }));
    base.push_back(secondes([&] {
      std::map<std::string, Entree> carte;
      for (const auto& e : cloud.entrees) carte.insert_or_assign(e.id, e);
      for (const auto& e : locales) carte.insert_or_assign(e.id, e);
      std::vector<Entree> v;
      v.reserve(carte.size());
      for (auto& [id, e] : carte) v.push_back(std::move(e));
      std::sort(v.begin(), v.end(), [](const Entree& a, const Entree& b) {
        return a.cree != b.cree ? a.cree < b.cree : a.id < b.id;
      });
      garde += v.size();
    }));
  }
  std::sort(nous.begin(), nous.end());
  std::sort(base.begin(), base.end());
  const double a = nous[TOURS / 2], b = base[TOURS / 2];
  std::printf("fusion de %d + %d entrées : %.4f s ; carte ordonnée et tri : %.4f s ; rapport %.2f (%zu)\n", ENTREES,
              ENTREES, a, b, a / b, garde);
  if (a / b > 2) {
    std::printf("ÉCHEC : au-delà de 2 fois la carte ordonnée et le tri.\n");
    return 1;
  }
  std::printf("Dans la limite de 2 fois la carte ordonnée et le tri.\n");
  return 0;
}
