// One lire_distant then one ecrire_distant under If-Match of the vault's cloud
// copy, as the synchronisation makes them; prints the seconds the two took
// (the process's start is left out, as curl's own time leaves out its own).
// Usage: velto_banc_distant SERVER USER PASSWORD
#include <chrono>
#include <cstdio>
#include <string>

#include "coffre/distant.hpp"
#include "coffre/partage.hpp"
#include "commun/base64.hpp"

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage : velto_banc_distant SERVEUR UTILISATEUR MOT_DE_PASSE\n");
    return 2;
  }
  velto::comptes::ContexteCompte ctx;
  ctx.compte.server = argv[1];
  ctx.compte.username = argv[2];
  ctx.autorisation = "Basic " + velto::base64_encoder(std::string(argv[2]) + ":" + argv[3]);
  const auto debut = std::chrono::steady_clock::now();
  auto lu = velto::coffre::lire_distant(ctx, velto::coffre::NOM_PARTAGE);
  if (!lu || !*lu || !(*lu)->etag) {
    std::fprintf(stderr, "lecture : %s\n", lu ? "pas de fichier ou d’ETag" : lu.error().c_str());
    return 1;
  }
  auto ecrit = velto::coffre::ecrire_distant(ctx, velto::coffre::NOM_PARTAGE, (*lu)->octets, (*lu)->etag);
  if (!ecrit || *ecrit != velto::coffre::Ecriture::Ecrit) {
    std::fprintf(stderr, "écriture : %s\n", ecrit ? "changé entre-temps" : ecrit.error().c_str());
    return 1;
  }
  std::printf("%.6f\n", std::chrono::duration<double>(std::chrono::steady_clock::now() - debut).count());
  return 0;
}
