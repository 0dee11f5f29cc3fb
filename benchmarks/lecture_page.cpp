// Lists one 200-message page with previews from an IMAP server, the way
// mail_list_messages does on its server path, then replays the command lines
// it sent (read back from Dovecot's rawlog) on a raw TLS connection that only
// looks for each tagged completion; reports both wall times, their ratio and
// the IMAP round trips of the listing.
// Usage: velto_banc_page_lecture USER PASSWORD FOLDER RAWLOG_DIR [REPEATS]
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "commun/fichiers.hpp"
#include "mail/imap/connexion_imap.hpp"
#include "mail/dossiers/dossiers.hpp"
#include "mail/lecture/lecture_message.hpp"
#include "velto/reglages.hpp"

namespace fs = std::filesystem;
using namespace velto::mail;
using Horloge = std::chrono::steady_clock;

namespace {

double ms_depuis(Horloge::time_point debut) {
  return std::chrono::duration<double, std::milli>(Horloge::now() - debut).count();
}

// The command lines of the newest session log of the rawlog folder (each
// line "SECONDS.MICROS LINE"; the log starts after LOGIN).
std::optional<std::vector<std::string>> commandes_du_dernier_journal(const fs::path& dossier) {
  fs::path dernier;
  auto quand = fs::file_time_type::min();
  for (const auto& e : fs::directory_iterator(dossier))
    if (e.path().extension() == ".in" && e.last_write_time() >= quand) {
      quand = e.last_write_time();
      dernier = e.path();
    }
  if (dernier.empty()) return std::nullopt;
  auto texte = velto::lire_fichier(dernier);
  if (!texte) return std::nullopt;
  std::vector<std::string> lignes;
  std::size_t i = 0;
  while (i < texte->size()) {
    auto fin = texte->find('\n', i);
    if (fin == std::string::npos) fin = texte->size();
    std::string ligne = texte->substr(i, fin - i);
    if (!ligne.empty() && ligne.back() == '\r') ligne.pop_back();
    if (auto blanc = ligne.find(' '); blanc != std::string::npos) ligne.erase(0, blanc + 1);
    if (!ligne.empty()) lignes.push_back(std::move(ligne));
    i = fin + 1;
  }
  return lignes;
}

// A TLS connection that knows nothing of IMAP but where a tagged line ends.
class ClientBrut {
 public:
  explicit ClientBrut(std::unique_ptr<velto::mail::imap::Flux> flux) : flux_(std::move(flux)) {}

  // Sends `ligne` and reads until the line that starts with its tag is whole.
  bool echanger(const std::string& ligne) {
    if (!flux_->ecrire(ligne + "\r\n")) return false;
    std::string etiquette = ligne.substr(0, ligne.find(' '));
    etiquette.push_back(' ');
    return jusqu_a(etiquette);
  }
  // Reads until a line starting with `debut` is whole ("" for any first line).
  bool jusqu_a(const std::string& debut) {
    recu_.assign(1, '\n');
    std::string aiguille(1, '\n');
    aiguille.append(debut);
    std::size_t cherche = 0;
    char bloc[16384];
    for (;;) {
      auto p = recu_.find(aiguille, cherche);
      if (p != std::string::npos && recu_.find('\n', p + 1) != std::string::npos) return true;
      if (p == std::string::npos && recu_.size() > aiguille.size()) cherche = recu_.size() - aiguille.size();
      auto n = flux_->lire(bloc, sizeof bloc);
      if (!n || *n == 0) return false;
      recu_.append(bloc, *n);
    }
  }

 private:
  std::unique_ptr<velto::mail::imap::Flux> flux_;
  std::string recu_;
};

std::optional<ClientBrut> client_brut_connecte(const std::string& utilisateur, const std::string& mot_de_passe) {
  auto fd = connecter_tcp(993);
  if (!fd) return std::nullopt;
  auto flux = etablir_tls(*fd, velto::reglages::hote_mail);
  if (!flux) return std::nullopt;
  ClientBrut c(std::move(*flux));
  if (!c.jusqu_a("") || !c.echanger(fmt::format("R1 LOGIN \"{}\" \"{}\"", utilisateur, mot_de_passe)))
    return std::nullopt;
  return c;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 5) {
    std::fprintf(stderr, "usage: %s USER PASSWORD FOLDER RAWLOG_DIR [REPEATS]\n", argv[0]);
    return 2;
  }
  const std::string utilisateur = argv[1], mot_de_passe = argv[2], dossier = argv[3];
  const int tours = argc > 5 ? std::stoi(argv[5]) : 5;
  double nous_ms = 0, brut_ms = 0;
  std::size_t allers_retours = 0, entetes = 0, apercus = 0;
  // Round 0 warms both clients up (first use of the MIME library, the
  // charset converters, the allocator) and is not counted.
  for (int t = 0; t <= tours; ++t) {
    if (t == 1) nous_ms = brut_ms = 0;
    auto session = connecter_imap(utilisateur, mot_de_passe, false);
    if (!session) {
      std::fprintf(stderr, "%s\n", session.error().c_str());
      return 1;
    }
    auto debut = Horloge::now();
    if (auto s = selectionner_dossier(**session, dossier); !s) {
      std::fprintf(stderr, "%s\n", s.error().c_str());
      return 1;
    }
    bool saine = false;
    auto page = page_du_serveur(**session, dossier, std::nullopt, Periode{}, 200, 0, saine);
    nous_ms += ms_depuis(debut);
    if (!page) {
      std::fprintf(stderr, "%s\n", page.error().c_str());
      return 1;
    }
    entetes = page->size();
    apercus = 0;
    for (const auto& h : *page) apercus += !h.preview.empty();
    (*session)->couper();
    session->reset();

    std::this_thread::sleep_for(std::chrono::milliseconds(200));  // Dovecot writes its log as the session ends
    auto commandes = commandes_du_dernier_journal(argv[4]);
    if (!commandes || commandes->empty()) {
      std::fprintf(stderr, "aucune commande dans %s\n", argv[4]);
      return 1;
    }
    allers_retours = commandes->size();
    auto brut = client_brut_connecte(utilisateur, mot_de_passe);
    if (!brut) {
      std::fprintf(stderr, "connexion brute impossible\n");
      return 1;
    }
    debut = Horloge::now();
    for (const auto& c : *commandes)
      if (!brut->echanger(c)) {
        std::fprintf(stderr, "rejeu interrompu à « %s »\n", c.c_str());
        return 1;
      }
    brut_ms += ms_depuis(debut);
  }
  std::printf("page de %zu en-têtes (%zu extraits), moyenne sur %d tours\n", entetes, apercus, tours);
  std::printf("notre client : %.1f ms\n", nous_ms / tours);
  std::printf("rejeu brut des mêmes commandes : %.1f ms\n", brut_ms / tours);
  std::printf("rapport : %.2f\n", nous_ms / brut_ms);
  std::printf("allers-retours IMAP par page (SELECT compris) : %zu\n", allers_retours);
  return 0;
}
