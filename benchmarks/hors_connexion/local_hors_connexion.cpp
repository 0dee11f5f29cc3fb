// The offline pass's local work, timed: the scan of a tree, the plan of a
// synthetic pair, and the write-out of a download beside a local file.
// Usage: velto_banc_local scan FOLDER
//        velto_banc_local plan PATHS
//        velto_banc_local ecriture ROOT RELATIVE_TARGET TEMPORARY_NAME
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <fmt/format.h>

#include "hors_connexion/decision.hpp"
#include "hors_connexion/ecriture.hpp"
#include "hors_connexion/local.hpp"

using namespace velto::hors_connexion;

namespace {

double secondes_depuis(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

int scan(const char* dossier) {
  auto t0 = std::chrono::steady_clock::now();
  auto inv = scanner_local(dossier);
  double s = secondes_depuis(t0);
  if (!inv) return std::fprintf(stderr, "%s\n", inv.error().c_str()), 1;
  std::printf("secondes %.4f\nfichiers %zu\ndossiers %zu\nouverts %zu\n", s, inv->fichiers.size(), inv->dossiers.size(),
              inv->ouverts.size());
  return 0;
}

// A pair in step on most of its files, with every kind of change spread over it.
int plan(std::size_t chemins) {
  Paire paire;
  InventaireDistant distant;
  InventaireLocal local;
  for (std::size_t i = 0; i < chemins; ++i) {
    const std::string dossier = fmt::format("d{:04}", i / 20);
    const std::string p = fmt::format("{}/f{:06}.txt", dossier, i);
    const Connu connu{"e", 10, 1000, 10};
    paire.dossiers[dossier] = "";
    distant.dossiers.insert(dossier);
    local.dossiers.insert(dossier);
    switch (i % 10) {
      case 0: distant.fichiers[p] = EntreeDistante{{}, "e2", 10}; break;  // new on the cloud
      case 1: local.fichiers[p] = EntreeLocale{10, 1000, true}; break;    // new on the PC
      default:
        paire.fichiers[p] = connu;
        distant.fichiers[p] = EntreeDistante{{}, i % 10 == 2 ? "e2" : "e", 10};
        if (i % 10 != 3) local.fichiers[p] = EntreeLocale{10, i % 10 == 4 ? 2000u : 1000u, true};
    }
  }
  auto t0 = std::chrono::steady_clock::now();
  auto r = planifier_passage(paire, distant, local);
  double s = secondes_depuis(t0);
  std::printf("secondes %.4f\nchemins %zu\nchemins_par_seconde %.0f\n", s, r.fichiers.size(),
              double(r.fichiers.size()) / s);
  return 0;
}

int ecriture(const char* racine, const char* relatif, const char* temporaire) {
  auto t0 = std::chrono::steady_clock::now();
  auto r = ecrire_telechargement(std::nullopt, racine, relatif, temporaire, "14-12 09h05");
  double s = secondes_depuis(t0);
  if (!r) return std::fprintf(stderr, "%s\n", r.error().c_str()), 1;
  std::printf("secondes %.4f\ncopie %s\n", s, r->copie ? r->copie->c_str() : "-");
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "scan" && argc == 3) return scan(argv[2]);
  if (mode == "plan" && argc == 3) return plan(std::strtoull(argv[2], nullptr, 10));
  if (mode == "ecriture" && argc == 5) return ecriture(argv[2], argv[3], argv[4]);
  std::fprintf(stderr, "usage: velto_banc_local scan DOSSIER | plan CHEMINS | ecriture RACINE RELATIF TEMPORAIRE\n");
  return 2;
}
