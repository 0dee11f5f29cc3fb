// Offline passes for the benchmark script: each line read on standard input
// runs one pass of the pair (COMPLET: complete listing, else incremental) and
// prints its wall time, its issue, its actions and the peak RSS so far.
// Usage: velto_banc_passage SERVER USER PASSWORD FOLDER LOCAL
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <iostream>
#include <string>

#include "commun/base64.hpp"
#include "hors_connexion/passage.hpp"

using namespace velto::hors_connexion;

namespace {
long rss_max_kio() {
  struct rusage u {};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_maxrss;
}
}  // namespace

int main(int argc, char** argv) {
  if (argc != 6) return 2;
  const std::string autorisation = "Basic " + velto::base64_encoder(std::string(argv[2]) + ":" + argv[3]);
  auto c = client_hors_connexion(argv[1], argv[2], autorisation, argv[2]);
  if (!c) return std::fprintf(stderr, "%s\n", c.error().c_str()), 1;
  EntreesPassage e;
  e.dav = *c;
  e.paire.id = "banc";
  e.paire.distant = argv[4];
  e.paire.local = argv[5];
  e.horodatage = "01-01 00h00";
  for (std::string ligne; std::getline(std::cin, ligne);) {
    e.liste_complete = ligne == "COMPLET";
    const long avant = rss_max_kio();
    const auto t0 = std::chrono::steady_clock::now();
    BilanPassage b = executer_passage(e);
    const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    e.paire.fichiers = b.fichiers;
    e.paire.dossiers = b.dossiers;
    e.paire.etag_racine = b.etag_racine;
    e.suppressions_precedentes = b.suppressions_annoncees;
    std::printf("%.3f %d %llu %ld %ld %s\n", s, b.issue, static_cast<unsigned long long>(b.gestes), avant,
                rss_max_kio(), b.message.value_or("-").c_str());
    std::fflush(stdout);
  }
  return 0;
}
