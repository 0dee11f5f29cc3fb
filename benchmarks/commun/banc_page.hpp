// What the page benchmarks share: our listing of one page on a new session,
// the command lines of the newest session in Dovecot's rawlog, the raw TLS
// client that replays them, and the wall and processor time of either.
#pragma once

#include <time.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "commun/fichiers.hpp"
#include "mail/dossiers/dossiers.hpp"
#include "mail/imap/connexion_imap.hpp"
#include "mail/lecture/lecture_message.hpp"
#include "velto/reglages.hpp"

namespace velto::bancs {

// Wall and processor milliseconds of one step.
struct Duree {
  double ms = 0, processeur_ms = 0;
};

class Chrono {
 public:
  Chrono() : mur_(std::chrono::steady_clock::now()), processeur_(processeur_ms()) {}
  Duree ecoule() const {
    return {std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - mur_).count(),
            processeur_ms() - processeur_};
  }

 private:
  static double processeur_ms() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
  }
  std::chrono::steady_clock::time_point mur_;
  double processeur_;
};

struct PageLue {
  Duree duree;  // SELECT and the page, the login left out
  std::size_t entetes = 0, apercus = 0;
};

// Logs in, then times the SELECT of `dossier` and the first page of `taille`
// messages the way mail_list_messages does on its server path; the session is
// cut at the end, so that Dovecot ends its log.
inline std::optional<PageLue> lire_une_page(const std::string& utilisateur, const std::string& mot_de_passe,
                                            const std::string& dossier, std::uint32_t taille = 200) {
  auto session = mail::connecter_imap(utilisateur, mot_de_passe, false);
  if (!session) {
    std::fprintf(stderr, "%s\n", session.error().c_str());
    return std::nullopt;
  }
  const Chrono chrono;
  if (auto s = mail::selectionner_dossier(**session, dossier); !s) {
    std::fprintf(stderr, "%s\n", s.error().c_str());
    return std::nullopt;
  }
  bool saine = false;
  auto page = mail::page_du_serveur(**session, dossier, std::nullopt, mail::Periode{}, taille, 0, saine);
  PageLue lue;
  lue.duree = chrono.ecoule();
  if (!page) {
    std::fprintf(stderr, "%s\n", page.error().c_str());
    return std::nullopt;
  }
  lue.entetes = page->size();
  for (const auto& h : *page) lue.apercus += !h.preview.empty();
  (*session)->couper();
  return lue;
}

// The command lines of the newest session log of the rawlog folder (each
// line "SECONDS.MICROS LINE"; the log starts after LOGIN).
inline std::optional<std::vector<std::string>> commandes_du_dernier_journal(const std::filesystem::path& dossier) {
  std::filesystem::path dernier;
  auto quand = std::filesystem::file_time_type::min();
  for (const auto& e : std::filesystem::directory_iterator(dossier))
    if (e.path().extension() == ".in" && e.last_write_time() >= quand) {
      quand = e.last_write_time();
      dernier = e.path();
    }
  if (dernier.empty()) return std::nullopt;
  auto texte = lire_fichier(dernier);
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
  explicit ClientBrut(std::unique_ptr<mail::imap::Flux> flux) : flux_(std::move(flux)) {}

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

  // Logged in as `utilisateur`, or nullopt.
  static std::optional<ClientBrut> connecte(const std::string& utilisateur, const std::string& mot_de_passe) {
    auto fd = mail::connecter_tcp(993);
    if (!fd) return std::nullopt;
    auto flux = mail::etablir_tls(*fd, reglages::hote_mail);
    if (!flux) return std::nullopt;
    ClientBrut c(std::move(*flux));
    if (!c.jusqu_a("") || !c.echanger(fmt::format("R1 LOGIN \"{}\" \"{}\"", utilisateur, mot_de_passe)))
      return std::nullopt;
    return c;
  }

 private:
  std::unique_ptr<mail::imap::Flux> flux_;
  std::string recu_;
};

// Replays `commandes` on a new raw connection; the time of the commands, the
// login left out, or nullopt.
inline std::optional<Duree> rejouer(const std::string& utilisateur, const std::string& mot_de_passe,
                                     const std::vector<std::string>& commandes) {
  auto brut = ClientBrut::connecte(utilisateur, mot_de_passe);
  if (!brut) {
    std::fprintf(stderr, "connexion brute impossible\n");
    return std::nullopt;
  }
  const Chrono chrono;
  for (const auto& c : commandes)
    if (!brut->echanger(c)) {
      std::fprintf(stderr, "rejeu interrompu à « %s »\n", c.c_str());
      return std::nullopt;
    }
  return chrono.ecoule();
}

}  // namespace velto::bancs
