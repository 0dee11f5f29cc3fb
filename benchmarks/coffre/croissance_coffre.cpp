// One size of the vault's scaling benchmark, run in a process of its own: a
// vault of N entries, one entry saved (coffre_enregistrer) beside one
// ecrire_coffre of the same content, then an export of N rows imported into
// it beside reading the export plus one ecrire_coffre of the result. Prints
// one line: N, then for the save and for the import our median ms, the
// baseline's, and the process's peak resident KiB while each side ran.
// Usage: velto_banc_croissance_coffre FOLDER N [ROUNDS]
#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "banc_coffre.hpp"

namespace fs = std::filesystem;
using namespace velto;

int main(int argc, char** argv) {
  if (argc < 3) bancs::echouer("usage : velto_banc_croissance_coffre DOSSIER N [TOURS]");
  const std::size_t n = std::strtoul(argv[2], nullptr, 10);
  const int tours = argc > 3 ? std::atoi(argv[3]) : 5;
  if (n < 2 || tours < 1) bancs::echouer("N d’au moins 2 et au moins un tour");
  const coffre::CoffreOuvert ouvert = bancs::coffre_en_memoire(fs::absolute(argv[1]));
  const coffre::Contenu contenu = bancs::contenu_de(n);
  {
    auto g = coffre::verrou_coffre();
    if (!g) bancs::echouer(g.error());
    if (auto r = coffre::ecrire_coffre(ouvert, contenu, false); !r) bancs::echouer(r.error());
  }
  bancs::commandes_sans_synchro(ouvert);
  const coffre::Saisie saisie{contenu.entrees[1].id, contenu.entrees[1].site, contenu.entrees[1].identifiant,
                              "Nouveau-mot-de-passe", ""};
  const bancs::Mesure enregistrer = bancs::mesurer_enregistrement(ouvert, saisie, tours);
  const std::string csv = bancs::export_csv(n, n);
  coffre::ComptesImport comptes;
  const bancs::Mesure import = bancs::mesurer_import(ouvert, contenu, csv, n, tours, comptes);
  if (comptes.ajoutes + comptes.identiques + comptes.differents != n) bancs::echouer("import incomplet");
  std::printf("%zu %.3f %.3f %ld %ld %.3f %.3f %ld %ld\n", n, enregistrer.nous, enregistrer.base, enregistrer.nous_kio,
              enregistrer.base_kio, import.nous, import.base, import.nous_kio, import.base_kio);
  comptes::remplacer_magasin_pour_essais(nullptr);
  return 0;
}
