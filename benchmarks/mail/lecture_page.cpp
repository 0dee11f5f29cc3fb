// Lists one 200-message page with previews from an IMAP server, the way
// mail_list_messages does on its server path, then replays the command lines
// it sent (read back from Dovecot's rawlog) on a raw TLS connection that only
// looks for each tagged completion; reports both wall times, their ratio, the
// processor time each client spent, and the IMAP round trips of the listing.
// Usage: velto_banc_page_lecture USER PASSWORD FOLDER RAWLOG_DIR [REPEATS]
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "banc_page.hpp"

using namespace velto::bancs;

int main(int argc, char** argv) {
  if (argc < 5) {
    std::fprintf(stderr, "usage: %s USER PASSWORD FOLDER RAWLOG_DIR [REPEATS]\n", argv[0]);
    return 2;
  }
  const std::string utilisateur = argv[1], mot_de_passe = argv[2], dossier = argv[3];
  const int tours = argc > 5 ? std::stoi(argv[5]) : 5;
  double nous_ms = 0, brut_ms = 0, nous_cpu = 0, brut_cpu = 0;
  std::size_t allers_retours = 0, entetes = 0, apercus = 0;
  // Round 0 warms both clients up (first use of the MIME library, the
  // charset converters, the allocator) and is not counted.
  for (int t = 0; t <= tours; ++t) {
    if (t == 1) nous_ms = brut_ms = nous_cpu = brut_cpu = 0;
    auto page = lire_une_page(utilisateur, mot_de_passe, dossier);
    if (!page) return 1;
    nous_ms += page->duree.ms;
    nous_cpu += page->duree.processeur_ms;
    entetes = page->entetes;
    apercus = page->apercus;

    std::this_thread::sleep_for(std::chrono::milliseconds(200));  // Dovecot writes its log as the session ends
    auto commandes = commandes_du_dernier_journal(argv[4]);
    if (!commandes || commandes->empty()) {
      std::fprintf(stderr, "aucune commande dans %s\n", argv[4]);
      return 1;
    }
    allers_retours = commandes->size();
    auto brut = rejouer(utilisateur, mot_de_passe, *commandes);
    if (!brut) return 1;
    brut_ms += brut->ms;
    brut_cpu += brut->processeur_ms;
  }
  std::printf("page de %zu en-têtes (%zu extraits), moyenne sur %d tours\n", entetes, apercus, tours);
  std::printf("notre client : %.1f ms\n", nous_ms / tours);
  std::printf("rejeu brut des mêmes commandes : %.1f ms\n", brut_ms / tours);
  std::printf("rapport : %.2f\n", nous_ms / brut_ms);
  std::printf("temps processeur des clients : nous %.1f ms ; rejeu %.1f ms\n", nous_cpu / tours, brut_cpu / tours);
  std::printf("allers-retours IMAP par page (SELECT compris) : %zu\n", allers_retours);
  return 0;
}
