// The vault's status poll, its synchronisation and its code check, timed as
// the program runs them. Modes (inside a bus session with a keyring, the
// cloud double and Apache running):
//   etat N        coffre_etat on a ready vault of N entries (cloud double),
//                 then opening the same file plus one keyring read; seconds
//                 per poll of each and the double's requests during the polls
//   synchro FILE [N]  against Apache, on the connection the program keeps,
//                 with a vault of N entries (100 unless given): per round, FILE
//                 (Apache's copy of coffre.bin) aged so that its ETag is a
//                 strong one, one synchronisation (untimed), one with nothing
//                 changed, its local write-back alone, and one with one entry
//                 changed; 3 rounds, medians in seconds, then
//                 the process's peak resident KiB during each of the two
//                 synchronisations, then the write-back's median
//   pbkdf2 SALT_HEX  one check of 600000 rounds, in seconds
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "banc_coffre.hpp"
#include "coffre/local/cle.hpp"
#include "coffre/code_appareil.hpp"
#include "coffre/distant.hpp"
#include "coffre/local/enveloppe_coffre.hpp"
#include "coffre/etat_coffre.hpp"
#include "coffre/local/fichier.hpp"
#include "coffre/situation.hpp"
#include "coffre/synchro.hpp"
#include "commun/fichiers.hpp"
#include "commun/json.hpp"
#include "comptes/credentials_commandes.hpp"
#include "comptes/credentials_trousseau.hpp"
#include "services/reseau.hpp"

namespace {

namespace fs = std::filesystem;
using namespace velto;
using namespace velto::coffre;
using Horloge = std::chrono::steady_clock;
using bancs::mediane;

double secondes(Horloge::time_point debut) { return std::chrono::duration<double>(Horloge::now() - debut).count(); }

int echec(const std::string& quoi) {
  std::fprintf(stderr, "%s\n", quoi.c_str());
  return 1;
}

// Signs alice in, stores a key and its envelope on the cloud, writes `n` entries.
Resultat<CoffreOuvert> preparer(const std::string& serveur, std::size_t n) {
  StoredAccount compte{serveur, "alice", "Alice", "", ""};
  if (auto r = comptes::enregistrer_compte(compte, "secret-alice"); !r) return std::unexpected(r.error());
  auto ctx = comptes::compte_courant();
  if (!ctx) return std::unexpected(std::string("pas de compte"));
  auto cle = alea_cle();
  if (!cle) return std::unexpected(cle.error());
  if (auto r = enregistrer_cle_appareil(compte, *cle); !r) return std::unexpected(r.error());
  auto env = creer_enveloppe(*cle, std::string(16, 's'), identite_coffre(compte));
  if (!env) return std::unexpected(env.error());
  if (auto r = ecrire_distant(*ctx, NOM_ENVELOPPE, ecrire_enveloppe(*env), std::nullopt); !r)
    return std::unexpected(r.error());
  Contenu c;
  c.code = creer_code("2580").value();
  const auto t = std::uint64_t(maintenant_ms());
  for (std::size_t i = 0; i < n; ++i)
    c.entrees.push_back({"id-" + std::to_string(i), "https://site-" + std::to_string(i) + ".test", "moi",
                         "mot-de-passe-" + std::to_string(i), "", t + i, t + i, false});
  CoffreOuvert coffre{compte, *cle};
  auto g = verrou_coffre();
  if (!g) return std::unexpected(g.error());
  if (auto r = ecrire_coffre(coffre, c, false); !r) return std::unexpected(r.error());
  return coffre;
}

std::size_t requetes_du_double() {
  services::RequeteHttp r;
  r.methode = "GET";
  r.url = *services::analyser_url("https://cloud.nuage.test/_controle/journal");
  auto rep = (*services::client_http())->envoyer(r);
  return rep ? lire_json(rep->corps).value().size() : 0;
}

int etat(std::size_t n) {
  auto coffre = preparer("https://cloud.nuage.test/", n);
  if (!coffre) return echec(coffre.error());
  if (auto e = coffre_etat(); e.erreur) return echec(*e.erreur);
  constexpr int POLLS = 60;
  const std::size_t avant = requetes_du_double();
  auto debut = Horloge::now();
  for (int i = 0; i < POLLS; ++i)
    if (coffre_etat().erreur) return echec("coffre_etat en erreur");
  const double nous = secondes(debut) / POLLS;
  const std::size_t pendant = requetes_du_double() - avant;
  const fs::path chemin = chemin_fichier_coffre(coffre->compte).value();
  debut = Horloge::now();
  for (int i = 0; i < POLLS; ++i) {
    auto octets = lire_fichier(chemin);
    auto secret = comptes::lire_trousseau(nom_entree_cle(coffre->compte));
    if (!octets || !secret || !ouvrir_fichier_coffre(coffre->cle, identite_coffre(coffre->compte), *octets))
      return echec("ouverture impossible");
  }
  std::printf("%.6f %.6f %zu\n", nous, secondes(debut) / POLLS, pendant);
  return 0;
}

int synchro(const fs::path& fichier_apache, std::size_t n) {
  auto coffre = preparer("https://cloud.nuage.test:8443", n);
  if (!coffre) return echec(coffre.error());
  auto vieillir = [&] {
    std::error_code e;
    fs::last_write_time(fichier_apache, fs::file_time_type::clock::now() - std::chrono::seconds(10), e);
  };
  if (auto r = synchroniser_coffre(*coffre); !r) return echec(r.error());
  std::vector<double> rien, une, pic_rien, pic_une, reecriture;
  auto synchroniser = [&](std::vector<double>& temps, std::vector<double>& pics) {
    std::optional<decltype(synchroniser_coffre(*coffre))> r;
    auto [ms, kio] = bancs::chronometrer_avec_pic([&] { r = synchroniser_coffre(*coffre); });
    temps.push_back(ms / 1000);
    pics.push_back(double(kio));
    return *r;
  };
  for (int tour = 0; tour < 3; ++tour) {
    vieillir();
    if (auto r = synchroniser_coffre(*coffre); !r) return echec(r.error());
    if (auto r = synchroniser(rien, pic_rien); !r) return echec(r.error());
    {
      // The write-back a synchronisation with nothing changed ends with, alone:
      // under the lock, the file read again as the synchronisation reads it
      // (its counters through the kept keyring reads), and written with its
      // new time.
      const auto debut = Horloge::now();
      auto g = verrou_coffre();
      auto c = ouvrir_coffre_local(*coffre, comptes::Lecture::Retenue).value();
      c.synchro = std::uint64_t(maintenant_ms());
      if (auto r = ecrire_coffre(*coffre, c, false); !r) return echec(r.error());
      reecriture.push_back(secondes(debut));
    }
    {
      auto g = verrou_coffre();
      auto c = ouvrir_coffre_local(*coffre).value();
      c.entrees[0].modifie = std::uint64_t(maintenant_ms());
      c.entrees[0].mot_de_passe = "change-" + std::to_string(tour);
      (void)ecrire_coffre(*coffre, c, false);
    }
    if (auto r = synchroniser(une, pic_une); !r) return echec(r.error());
  }
  std::printf("%.6f %.6f %.0f %.0f %.6f\n", mediane(rien), mediane(une), mediane(pic_rien), mediane(pic_une),
              mediane(reecriture));
  return 0;
}

int pbkdf2(const std::string& sel_hex) {
  std::string sel;
  for (std::size_t i = 0; i + 1 < sel_hex.size(); i += 2) sel += char(std::stoi(sel_hex.substr(i, 2), nullptr, 16));
  const auto debut = Horloge::now();
  if (!deriver_code("2580", sel, TOURS_CODE)) return echec("PBKDF2 impossible");
  std::printf("%.6f\n", secondes(debut));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 2 ? argv[1] : "";
  if (mode == "etat") return etat(std::stoul(argv[2]));
  if (mode == "synchro") return synchro(argv[2], argc > 3 ? std::stoul(argv[3]) : 100);
  if (mode == "pbkdf2") return pbkdf2(argv[2]);
  std::fprintf(stderr, "usage : velto_banc_synchro etat N | synchro FICHIER [N] | pbkdf2 SEL_HEX\n");
  return 2;
}
