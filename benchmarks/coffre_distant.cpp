// One lire_distant then one ecrire_distant under If-Match of the vault's cloud
// copy, as the synchronisation makes them; coffre_distant.sh times the process.
// Usage: velto_banc_distant SERVER USER PASSWORD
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
  return 0;
}
