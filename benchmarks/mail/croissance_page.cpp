// One side of the page's scaling benchmark at one folder size, run in a
// process of its own. "nous": the first 200-message page with previews listed
// the way mail_list_messages does on its server path (SELECT, UID SEARCH, the
// header fetch, the preview fetches), on a new session each round. "rejeu":
// the command lines of our newest session, read back from Dovecot's rawlog,
// sent by a raw TLS client that only waits for each tagged completion, on a
// new connection each round. One untimed round first, then ROUNDS timed ones.
// Prints one line: messages of the page, median ms, peak resident KiB of the
// process (VmHWM), commands per page, median processor ms.
// Usage: velto_banc_croissance_page nous|rejeu USER PASSWORD FOLDER RAWLOG_DIR ROUNDS
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "banc_mesures.hpp"
#include "banc_page.hpp"

using namespace velto::bancs;

int main(int argc, char** argv) {
  if (argc < 7) {
    std::fprintf(stderr, "usage: %s nous|rejeu USER PASSWORD FOLDER RAWLOG_DIR ROUNDS\n", argv[0]);
    return 2;
  }
  const std::string cote = argv[1], utilisateur = argv[2], mot_de_passe = argv[3], dossier = argv[4];
  const int tours = std::max(1, std::stoi(argv[6]));
  std::vector<double> ms, processeur;
  std::size_t entetes = 0;
  std::size_t commandes_par_page = 0;
  std::vector<std::string> commandes;
  if (cote == "rejeu") {
    auto c = commandes_du_dernier_journal(argv[5]);
    if (!c || c->empty()) {
      std::fprintf(stderr, "aucune commande dans %s\n", argv[5]);
      return 1;
    }
    commandes = std::move(*c);
    commandes_par_page = commandes.size();
  } else if (cote != "nous") {
    std::fprintf(stderr, "côté inconnu : %s\n", cote.c_str());
    return 2;
  }
  for (int t = 0; t <= tours; ++t) {
    Duree un;
    if (cote == "nous") {
      auto page = lire_une_page(utilisateur, mot_de_passe, dossier);
      if (!page) return 1;
      un = page->duree;
      entetes = page->entetes;
    } else {
      auto r = rejouer(utilisateur, mot_de_passe, commandes);
      if (!r) return 1;
      un = *r;
    }
    if (t > 0) {
      ms.push_back(un.ms);
      processeur.push_back(un.processeur_ms);
    }
  }
  if (cote == "nous") {
    // Dovecot writes its log as the session ends: the replay that follows
    // reads the log of our last round.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    if (auto c = commandes_du_dernier_journal(argv[5])) commandes_par_page = c->size();
  }
  std::printf("%zu %.3f %ld %zu %.3f\n", entetes, mediane(ms), pic_kio(), commandes_par_page, mediane(processeur));
  return 0;
}
