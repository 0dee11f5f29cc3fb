// Lists a cloud folder completely, then again with the known state of the
// first listing; prints the wall time of each and the number of folders.
// Usage: velto_banc_listage SERVER USER PASSWORD FOLDER
#include <chrono>
#include <cstdio>
#include <string>

#include "commun/base64.hpp"
#include "hors_connexion/listage.hpp"

using namespace velto::hors_connexion;

int main(int argc, char** argv) {
  if (argc != 5) return 2;
  const std::string autorisation = "Basic " + velto::base64_encoder(std::string(argv[2]) + ":" + argv[3]);
  auto c = client_hors_connexion(argv[1], argv[2], autorisation, argv[2]);
  if (!c) return std::fprintf(stderr, "%s\n", c.error().c_str()), 1;
  Paire p;
  p.distant = argv[4];
  auto t0 = std::chrono::steady_clock::now();
  auto complet = lister_distant(*c, p, nullptr, true);
  auto t1 = std::chrono::steady_clock::now();
  if (!complet) return std::fprintf(stderr, "%s\n", message_erreur_cloud(complet.error()).c_str()), 1;
  p.dossiers = complet->etags_dossiers;
  for (const auto& [chemin, f] : complet->fichiers) p.fichiers[chemin] = Connu{f.etag, f.taille, 0, f.taille};
  auto t2 = std::chrono::steady_clock::now();
  auto repris = lister_distant(*c, p, nullptr, false);
  auto t3 = std::chrono::steady_clock::now();
  if (!repris || repris->fichiers.size() != complet->fichiers.size() || repris->dossiers != complet->dossiers)
    return std::fprintf(stderr, "second listing differs\n"), 1;
  std::printf("complet %.3f\ninchange %.3f\ndossiers %zu\n", std::chrono::duration<double>(t1 - t0).count(),
              std::chrono::duration<double>(t3 - t2).count(), complet->dossiers.size());
  return 0;
}
