// Lists one 200-message page with previews from an IMAP server, the way
// mail_list_messages does on its server path, and reports the wall time and
// the IMAP round trips of the listing (from Dovecot's rawlog when given).
// Usage: velto_banc_page_lecture USER PASSWORD FOLDER [RAWLOG_DIR] [REPEATS]
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>

#include "commun/fichiers.hpp"
#include "mail/connexion_imap.hpp"
#include "mail/dossiers.hpp"
#include "mail/lecture_message.hpp"

namespace fs = std::filesystem;
using namespace velto::mail;

namespace {

// Tagged commands sent in the newest session log of the rawlog folder.
long commandes_du_dernier_journal(const fs::path& dossier) {
  fs::path dernier;
  auto quand = fs::file_time_type::min();
  for (const auto& e : fs::directory_iterator(dossier))
    if (e.path().extension() == ".in" && e.last_write_time() >= quand) {
      quand = e.last_write_time();
      dernier = e.path();
    }
  if (dernier.empty()) return -1;
  auto texte = velto::lire_fichier(dernier);
  if (!texte) return -1;
  long n = 0;
  for (char c : *texte) n += c == '\n';
  return n;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: %s USER PASSWORD FOLDER [RAWLOG_DIR] [REPEATS]\n", argv[0]);
    return 2;
  }
  const std::string dossier = argv[3];
  const int tours = argc > 5 ? std::stoi(argv[5]) : 5;
  double total_ms = 0;
  long allers_retours = -1;
  std::size_t entetes = 0, apercus = 0;
  for (int t = 0; t < tours; ++t) {
    auto session = connecter_imap(argv[1], argv[2], false);
    if (!session) {
      std::fprintf(stderr, "%s\n", session.error().c_str());
      return 1;
    }
    auto debut = std::chrono::steady_clock::now();
    if (auto s = selectionner_dossier(**session, dossier); !s) {
      std::fprintf(stderr, "%s\n", s.error().c_str());
      return 1;
    }
    bool saine = false;
    auto page = page_du_serveur(**session, dossier, std::nullopt, Periode{}, 200, 0, saine);
    auto fin = std::chrono::steady_clock::now();
    if (!page) {
      std::fprintf(stderr, "%s\n", page.error().c_str());
      return 1;
    }
    total_ms += std::chrono::duration<double, std::milli>(fin - debut).count();
    entetes = page->size();
    apercus = 0;
    for (const auto& h : *page) apercus += !h.preview.empty();
    (*session)->couper();
    session->reset();
    // The log starts after LOGIN: SELECT, then the listing.
    if (argc > 4) {
      std::this_thread::sleep_for(std::chrono::milliseconds(200));  // Dovecot writes its log as the session ends
      allers_retours = commandes_du_dernier_journal(argv[4]);
    }
  }
  std::printf("page de %zu en-têtes (%zu extraits) : %.1f ms en moyenne sur %d tours\n", entetes, apercus,
              total_ms / tours, tours);
  if (allers_retours >= 0)
    std::printf("allers-retours IMAP par page (SELECT compris) : %ld\n", allers_retours);
  return 0;
}
