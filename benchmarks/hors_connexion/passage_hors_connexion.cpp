// Offline passes for the benchmark scripts: each line read on standard input
// runs one pass of the pair as the loop does (COMPLET: complete listing, else
// incremental): the pair copied from the journal under DATA, the pass, then
// its outcome in the journal, written. Prints the wall time of the three, the
// pass's issue and actions, the RSS before it and the peak RSS during it (the
// kernel's peak is reset before each pass).
// Usage: velto_banc_passage SERVER USER PASSWORD FOLDER LOCAL DATA
#include <chrono>
#include <cstdio>
#include <iostream>
#include <string>
#include <string_view>

#include "commun/base64.hpp"
#include "commun/temps.hpp"
#include "hors_connexion/boucle.hpp"
#include "hors_connexion/journal.hpp"
#include "hors_connexion/passage.hpp"
#include "banc_mesures.hpp"

using namespace velto::hors_connexion;

using velto::bancs::remettre_pic;
using velto::bancs::statut_kio;

int main(int argc, char** argv) {
  if (argc != 7) return 2;
  const std::string autorisation = "Basic " + velto::base64_encoder(std::string(argv[2]) + ":" + argv[3]);
  auto c = client_hors_connexion(argv[1], argv[2], autorisation, argv[2]);
  if (!c) return std::fprintf(stderr, "%s\n", c.error().c_str()), 1;
  Paire paire;
  paire.id = "banc";
  paire.distant = argv[4];
  paire.local = argv[5];
  const fs::path donnees = argv[6];
  const std::string cle = "banc@cloud";
  if (auto r = enregistrer_paire(donnees, cle, paire); !r) return std::fprintf(stderr, "%s\n", r.error().c_str()), 1;
  EntreesPassage e;
  e.dav = *c;
  e.horodatage = "01-01 00h00";
  for (std::string ligne; std::getline(std::cin, ligne);) {
    e.liste_complete = ligne == "COMPLET";
    remettre_pic();
    const long avant = statut_kio("VmRSS:");
    const auto t0 = std::chrono::steady_clock::now();
    const std::int64_t debut = velto::maintenant_ms();
    e.paire = std::move(copier_paires(donnees, cle).front());
    BilanPassage b = executer_passage(e);
    noter_bilan(donnees, cle, paire.id, b, std::uint64_t(debut), velto::horloge_systeme());
    const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    e.suppressions_precedentes = b.suppressions_annoncees;
    std::printf("%.6f %d %llu %ld %ld %s\n", s, b.issue, static_cast<unsigned long long>(b.gestes), avant,
                statut_kio("VmHWM:"), b.message.value_or("-").c_str());
    std::fflush(stdout);
  }
  return 0;
}
