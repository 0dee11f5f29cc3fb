// Writes and opens a vault of 5,000 entries the way every vault command does,
// beside the raw baseline of the same bytes: for the write, a buffer written,
// fsynced, renamed and its folder fsynced; for the open, the AES-256-GCM open
// and lire_json of the same text. Then the entry commands on the same vault:
// a save (one open and one write) beside ecrire_coffre of the same content,
// and a two-word search beside opening the vault; the browser host's "comptes"
// for one site, asked through a pipe of the host's loop, beside opening the
// vault; a 50,000-row export imported into the 5,000-entry vault beside parsing
// it plus one ecrire_coffre of the result. Prints the median times and their ratios.
// The keyring is an in-memory store holding the key entry, so the times are
// the file's and the cipher's alone.
// Usage: velto_banc_coffre FOLDER [ROUNDS]
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <thread>
#include <vector>

#include "banc_coffre.hpp"
#include "coffre/entrees.hpp"
#include "coffre/etat_coffre.hpp"
#include "coffre/hote_natif.hpp"
#include "coffre/import.hpp"
#include "coffre/manifestes.hpp"
#include "commun/crypto.hpp"
#include "commun/fichiers.hpp"
#include "commun/json.hpp"
#include "shell/entree.hpp"

namespace fs = std::filesystem;
using namespace velto;

namespace {

using bancs::chronometrer;
using bancs::echouer;
using bancs::mediane;

constexpr std::size_t ENTREES = 5000;
constexpr std::size_t LIGNES_IMPORT = 50000;

// The raw write: the buffer to a temporary, fsync, rename, fsync of the folder.
void ecriture_brute(const fs::path& chemin, std::string_view octets) {
  fs::path tmp = chemin;
  tmp += ".brut";
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0 || ::write(fd, octets.data(), octets.size()) != ssize_t(octets.size()) || ::fsync(fd) != 0)
    echouer("écriture brute impossible");
  ::close(fd);
  if (::rename(tmp.c_str(), chemin.c_str()) != 0) echouer("renommage brut impossible");
  int d = ::open(chemin.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (d < 0 || ::fsync(d) != 0) echouer("dossier brut non synchronisé");
  ::close(d);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) echouer("usage : velto_banc_coffre DOSSIER [TOURS]");
  const fs::path racine = fs::absolute(argv[1]);
  const int tours = argc > 2 ? std::atoi(argv[2]) : 15;
  const coffre::CoffreOuvert ouvert = bancs::coffre_en_memoire(racine);
  const comptes::StoredAccount& compte = ouvert.compte;
  const std::string& cle = ouvert.cle;
  const coffre::Contenu contenu = bancs::contenu_de(ENTREES);
  auto garde = coffre::verrou_coffre();
  if (!garde) echouer(garde.error());
  const fs::path chemin = *coffre::chemin_fichier_coffre(compte);
  const std::string identite = coffre::identite_coffre(compte);

  std::vector<double> ecrire, ecrire_brut, ouvrir, ouvrir_brut;
  for (int t = 0; t < tours; ++t) {
    ecrire.push_back(chronometrer([&] {
      auto r = coffre::ecrire_coffre(ouvert, contenu, false);
      if (!r) echouer(r.error());
    }));
    const std::string octets = *lire_fichier(chemin);
    ecrire_brut.push_back(chronometrer([&] { ecriture_brute(racine / "brut.bin", octets); }));
    ouvrir.push_back(chronometrer([&] {
      auto c = coffre::ouvrir_coffre_local(ouvert);
      if (!c || c->entrees.size() != ENTREES) echouer("ouverture du coffre manquée");
    }));
    ouvrir_brut.push_back(chronometrer([&] {
      auto clair = ouvrir_scelle(cle, std::string_view(octets).substr(4), "QVZ1" + identite);
      if (!clair || !lire_json(*clair)) echouer("ouverture brute manquée");
    }));
  }
  { coffre::GardeCoffre liberee(std::move(*garde)); }

  bancs::commandes_sans_synchro(ouvert);
  const coffre::Saisie saisie{contenu.entrees[1].id, "https://site-1.exemple.test/connexion", "utilisateur.1@courriel.test",
                              "Nouveau-mot-de-passe", ""};
  const bancs::Mesure enregistrer = bancs::mesurer_enregistrement(ouvert, saisie, tours);
  std::vector<double> lister, base_lister;
  std::size_t trouvees = 0;
  for (int t = 0; t < tours; ++t) {
    lister.push_back(chronometrer([&] {
      auto r = coffre::coffre_lister("SITE-4 courriel");
      if (!r) echouer(r.error());
      trouvees = r->size();
    }));
    base_lister.push_back(chronometrer([&] {
      if (!coffre::ouvrir_coffre_local(ouvert)) echouer("ouverture du coffre manquée");
    }));
  }
  // "comptes" for one site through the host's loop on a pipe, as a browser asks it.
  int vers_hote[2], depuis_hote[2];
  if (::pipe(vers_hote) != 0 || ::pipe(depuis_hote) != 0) echouer("tubes impossibles");
  const std::string origine = coffre::origine_extension(coffre::IDENTIFIANTS_EXTENSION[0]);
  std::thread hote([&] {
    shell::boucle_hote(vers_hote[0], depuis_hote[1],
                       [&](const Json& requete) { return coffre::servir_extension(origine, requete); });
  });
  const std::string demande = R"({"type":"comptes","site":"https://login.site-7.exemple.test/"})";
  std::string trame(4, '\0');
  const std::uint32_t longueur = std::uint32_t(demande.size());
  std::memcpy(trame.data(), &longueur, 4);
  trame += demande;
  std::vector<double> comptes_tube, base_comptes;
  std::string reponse;
  for (int t = 0; t < tours; ++t) {
    comptes_tube.push_back(chronometrer([&] {
      if (::write(vers_hote[1], trame.data(), trame.size()) != ssize_t(trame.size())) echouer("demande non écrite");
      std::uint32_t n = 0;
      if (::read(depuis_hote[0], &n, 4) != 4) echouer("réponse absente");
      reponse.assign(n, '\0');
      for (std::size_t lu = 0; lu < n;) {
        ssize_t r = ::read(depuis_hote[0], reponse.data() + lu, n - lu);
        if (r <= 0) echouer("réponse tronquée");
        lu += std::size_t(r);
      }
    }));
    base_comptes.push_back(chronometrer([&] {
      if (!coffre::ouvrir_coffre_local(ouvert)) echouer("ouverture du coffre manquée");
    }));
  }
  ::close(vers_hote[1]);
  hote.join();
  if (reponse.find(R"("identifiant":"utilisateur.7@courriel.test")") == std::string::npos) echouer("comptes : " + reponse);
  const double ct = mediane(comptes_tube), bct = mediane(base_comptes);

  const double en = enregistrer.nous, ben = enregistrer.base, li = mediane(lister), bli = mediane(base_lister);
  const std::size_t taille = lire_fichier(chemin)->size();

  const std::string csv = bancs::export_csv(LIGNES_IMPORT, ENTREES);
  coffre::ComptesImport comptes_import;
  const bancs::Mesure import =
      bancs::mesurer_import(ouvert, contenu, csv, LIGNES_IMPORT, std::max(1, tours / 5), comptes_import);
  const double im = import.nous, bim = import.base;

  const double e = mediane(ecrire), eb = mediane(ecrire_brut), o = mediane(ouvrir), ob = mediane(ouvrir_brut);
  std::printf("coffre de %zu entrées (%zu octets), médianes sur %d tours\n", ENTREES, taille, tours);
  std::printf("écriture : coffre %.2f ms, brute %.2f ms, rapport %.2f (au plus 2)\n", e, eb, e / eb);
  std::printf("ouverture : coffre %.2f ms, brute %.2f ms, rapport %.2f (au plus 1,5)\n", o, ob, o / ob);
  std::printf("coffre_enregistrer : %.2f ms, ecrire_coffre %.2f ms, rapport %.2f (au plus 2)\n", en, ben, en / ben);
  std::printf("coffre_lister à deux mots (%zu lignes) : %.2f ms, ouverture %.2f ms, rapport %.2f (au plus 1,5)\n",
              trouvees, li, bli, li / bli);
  std::printf("« comptes » de l’hôte par le tube : %.2f ms, ouverture %.2f ms, rapport %.2f (au plus 1,5)\n", ct, bct,
              ct / bct);
  std::printf("import de %zu lignes (%llu ajoutées, %llu identiques, %llu différentes) : %.2f ms, "
              "lecture du CSV et ecrire_coffre %.2f ms, rapport %.2f (au plus 2)\n",
              LIGNES_IMPORT, static_cast<unsigned long long>(comptes_import.ajoutes),
              static_cast<unsigned long long>(comptes_import.identiques),
              static_cast<unsigned long long>(comptes_import.differents), im, bim, im / bim);
  comptes::remplacer_magasin_pour_essais(nullptr);
  return e / eb <= 2.0 && o / ob <= 1.5 && en / ben <= 2.0 && li / bli <= 1.5 && ct / bct <= 1.5 && im / bim <= 2.0 ? 0
                                                                                                               : 2;
}
