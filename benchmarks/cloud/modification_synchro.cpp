// Folder sync and edited working copies, timed and traced by the script: the
// first synchro_prochains over a tree and the next call, a burst of reports,
// a watcher polling an unchanged copy, and the download of a working copy.
// Usage: velto_banc_modification_synchro prochains DOSSIER APPELS
//        velto_banc_modification_synchro rafale N SECONDES
//        velto_banc_modification_synchro sonder URL SECONDES
//        velto_banc_modification_synchro telecharger URL
//        velto_banc_modification_synchro repos
// Prints milliseconds per step (inside the test environment, with alice's
// account of the Apache peer stored in the keyring for the cloud modes).
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include <fmt/format.h>

#include "cloud/modification.hpp"
#include "cloud/synchro.hpp"
#include "cloud/synchro_envois.hpp"
#include "comptes/credentials.hpp"
#include "comptes/credentials_trousseau.hpp"

namespace {

using namespace velto;
using Montre = std::chrono::steady_clock;

int echec(const std::string& texte) {
  fmt::print(stderr, "{}\n", texte);
  return 1;
}

double ms_depuis(Montre::time_point debut) {
  return std::chrono::duration<double, std::milli>(Montre::now() - debut).count();
}

bool connecter() {
  comptes::StoredAccount c{"https://cloud.nuage.test:8443", "alice", "Alice", "alice@nuage.test", ""};
  return comptes::ecrire_compte_stocke(comptes::ENTREE_COMPTE, c) &&
         comptes::enregistrer_trousseau(comptes::cle_compte(c), "secret-alice");
}

// The first call scans; each next one only checks the files it takes.
int prochains(const std::string& dossier, int appels) {
  {
    std::lock_guard l(cloud::verrou_etat_synchro());
    auto& e = cloud::etat_synchro(l);
    e.reglages.actif = true;
    e.dossiers = {{dossier, std::filesystem::path(dossier).filename().string()}};
  }
  for (int i = 0; i < appels; ++i) {
    auto debut = Montre::now();
    auto r = cloud::synchro_prochains();
    fmt::print("appel {} : {} fichiers en {:.1f} ms\n", i + 1, r.size(), ms_depuis(debut));
  }
  return 0;
}

// N reports on files of one synced folder spread evenly over the given
// seconds, then the writer's last wait.
int rafale(int n, double secondes) {
  {
    std::lock_guard l(cloud::verrou_etat_synchro());
    cloud::etat_synchro(l).dossiers = {{"/banc", "banc"}};
  }
  const auto pas = std::chrono::duration<double>(secondes / n);
  auto debut = Montre::now();
  for (int i = 0; i < n; ++i) {
    auto r = cloud::commande_synchro_marquer_envoye(socle::Appel{
        .nom = "banc", .charge = Json{{"chemin", fmt::format("/banc/{}", i)}, {"taille", i}, {"modifie", i}}});
    if (!r) return echec(r.error());
    std::this_thread::sleep_until(debut + std::chrono::duration_cast<Montre::duration>(pas * (i + 1)));
  }
  std::this_thread::sleep_for(cloud::DELAI_ECRITURE_SYNCHRO + std::chrono::milliseconds(300));
  fmt::print("{} rapports en {:.0f} ms\n", n, ms_depuis(debut));
  return 0;
}

socle::ReponseCommande modifier(const std::string& url) {
  return cloud::commande_cloud_modifier_sur_le_poste(
      socle::Appel{.nom = "banc", .charge = Json{{"adresse", url}, {"nom", std::filesystem::path(url).filename().string()}}});
}

}  // namespace

int main(int argc, char** argv) {
  std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "repos") return 0;
  if (mode == "prochains" && argc == 4) return prochains(argv[2], std::stoi(argv[3]));
  if (mode == "rafale" && argc == 4) return rafale(std::stoi(argv[2]), std::stod(argv[3]));
  if ((mode == "sonder" || mode == "telecharger") && argc >= 3) {
    if (!connecter()) return echec("le compte d’alice ne s’enregistre pas");
    auto debut = Montre::now();
    if (auto r = modifier(argv[2]); !r) return echec(r.error());
    fmt::print("copie de travail en {:.1f} ms\n", ms_depuis(debut));
    if (mode == "sonder") std::this_thread::sleep_for(std::chrono::duration<double>(std::stod(argv[3])));
    return 0;
  }
  return echec("usage: prochains DOSSIER APPELS | rafale N SECONDES | sonder URL SECONDES | telecharger URL | repos");
}
