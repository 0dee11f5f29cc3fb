// One Argon2id derivation of the recovery envelope with the given costs, as
// deriver_argon2id makes it; prints the processor seconds it took, measured
// with clock() as Debian's argon2 tool measures its own (the process's peak
// memory is read by the caller, enveloppe_coffre.sh).
// Usage: velto_banc_enveloppe M_KIB T P
#include <ctime>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "coffre/local/enveloppe_coffre.hpp"

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage : velto_banc_enveloppe M_KIB T P\n");
    return 2;
  }
  const auto m = std::uint32_t(std::strtoul(argv[1], nullptr, 10));
  const auto t = std::uint32_t(std::strtoul(argv[2], nullptr, 10));
  const auto p = std::uint32_t(std::strtoul(argv[3], nullptr, 10));
  const std::clock_t debut = std::clock();
  auto cle = velto::coffre::deriver_argon2id("secret de secours", "0123456789abcdef", m, t, p);
  const double duree = double(std::clock() - debut) / CLOCKS_PER_SEC;
  if (!cle) {
    std::fprintf(stderr, "%s\n", cle.error().c_str());
    return 1;
  }
  std::printf("%.6f\n", duree);
  return 0;
}
