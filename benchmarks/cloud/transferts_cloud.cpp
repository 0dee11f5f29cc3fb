// Cloud transfers the way the interface asks for them, timed for the script
// beside curl and rclone: one file down by cloud_telecharger, one file up in
// 64 MiB chunks by cloud_envoyer_morceau then assembled by a MOVE, many small
// files each way.
// Usage: velto_banc_transferts_cloud repos
//        velto_banc_transferts_cloud descendre URL FICHIER
//        velto_banc_transferts_cloud monter FICHIER URL_DOSSIER_ENVOI URL_DESTINATION
//        velto_banc_transferts_cloud petits-monter DOSSIER URL_DOSSIER N
//        velto_banc_transferts_cloud petits-descendre URL_DOSSIER DOSSIER N
// Prints the seconds the transfers took (inside the test environment, with
// alice's account of the Apache peer stored in the keyring).
#include <chrono>
#include <filesystem>
#include <future>
#include <string>

#include <fmt/format.h>

#include "cloud/adresse.hpp"
#include "cloud/commandes_cloud.hpp"
#include "cloud/envoi.hpp"
#include "cloud/telechargement.hpp"
#include "comptes/credentials.hpp"
#include "comptes/credentials_trousseau.hpp"
#include "services/registres.hpp"
#include "services/requetes_http.hpp"
#include "socle/commandes.hpp"
#include "socle/dialogues.hpp"

namespace {

using namespace velto;
namespace fs = std::filesystem;

int echec(const std::string& texte) {
  fmt::print(stderr, "{}\n", texte);
  return 1;
}

// One command run through the dispatcher, as the interface's calls are: its
// keyring reads are kept for that run alone, and its answer is waited for.
socle::ReponseCommande appel(std::string nom, Json charge) {
  std::promise<socle::ReponseCommande> fin;
  auto reponse = fin.get_future();
  socle::repartir(socle::Appel{.nom = std::move(nom), .charge = std::move(charge)},
                  socle::Repondeur([&fin](socle::ReponseCommande r) { fin.set_value(std::move(r)); }));
  return reponse.get();
}

// The save dialog answers `cible`.
void enregistrer_sous(const fs::path& cible) {
  socle::dialogues().enregistrer = [c = cible.string()](socle::OptionsDialogue) {
    std::promise<socle::ReponseChemin> p;
    p.set_value(c);
    return p.get_future();
  };
}

std::optional<std::string> descendre(const std::string& url, const fs::path& cible) {
  enregistrer_sous(cible);
  auto r = appel("cloud_telecharger",
                 {{"adresse", url}, {"nom", cible.filename().string()}, {"archive", false}, {"suivi", "banc"}});
  if (!r) return r.error();
  return std::nullopt;
}

// The chunks' assembly the way the interface asks for it: MOVE of the upload
// folder's ".file" through the HTTP request command.
std::optional<std::string> assembler(const std::string& dossier, const std::string& destination,
                                     std::uint64_t taille) {
  auto compte = cloud::compte_cloud();
  if (!compte) return compte.error();
  const Json description = {{"url", dossier + "/.file"},
                            {"method", "MOVE"},
                            {"headers", Json::array({Json::array({"Authorization", compte->autorisation}),
                                                     Json::array({"Destination", destination}),
                                                     Json::array({"OC-Total-Length", std::to_string(taille)})})}};
  socle::Appel a{.nom = "banc", .charge = nullptr, .entetes = {{std::string(services::ENTETE_DESCRIPTION),
                                                                ecrire_json(description)}}};
  auto r = services::commande_http_requete(a);
  if (!r) return r.error();
  return std::nullopt;
}

std::optional<std::string> monter(const fs::path& fichier, const std::string& dossier, const std::string& destination,
                                  std::uint64_t morceau) {
  const auto taille = fs::file_size(fichier);
  services::retenir_fichiers_choisis({fichier.string()});
  for (std::uint64_t debut = 0, n = 1; debut < taille; debut += morceau, ++n) {
    auto r = appel("cloud_envoyer_morceau", {{"path", fichier.string()},
                                                           {"offset", debut},
                                                           {"length", std::min(morceau, taille - debut)},
                                                           {"url", fmt::format("{}/{:05}", dossier, n)}});
    if (!r) return r.error();
    auto statut = std::get<Json>(*r);
    if (statut != 201 && statut != 204) return fmt::format("PUT {:05} : {}", n, ecrire_json(statut));
  }
  return assembler(dossier, destination, taille);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return echec("usage : velto_banc_transferts_cloud MODE …");
  const std::string mode = argv[1];
  if (mode == "repos") return 0;
  comptes::StoredAccount c{"https://cloud.nuage.test:8443", "alice", "Alice", "alice@nuage.test", ""};
  if (!comptes::ecrire_compte_stocke(comptes::ENTREE_COMPTE, c) ||
      !comptes::enregistrer_trousseau(comptes::cle_compte(c), "secret-alice"))
    return echec("le compte d’alice ne s’enregistre pas");
  cloud::enregistrer_commandes_cloud();
  const auto debut = std::chrono::steady_clock::now();
  std::optional<std::string> erreur;
  if (mode == "descendre" && argc == 4) {
    erreur = descendre(argv[2], argv[3]);
  } else if (mode == "monter" && argc == 5) {
    erreur = monter(argv[2], argv[3], argv[4], cloud::MORCEAU_MAX);
  } else if (mode == "petits-monter" && argc == 5) {
    const int n = std::stoi(argv[4]);
    std::vector<std::string> chemins;
    for (int i = 0; i < n; ++i) chemins.push_back((fs::path(argv[2]) / fmt::format("f{:04}", i)).string());
    services::retenir_fichiers_choisis(chemins);
    for (int i = 0; i < n && !erreur; ++i) {
      auto r = appel("cloud_envoyer_morceau",
                     {{"path", chemins[i]}, {"offset", 0}, {"length", fs::file_size(chemins[i])},
                      {"url", fmt::format("{}/f{:04}", argv[3], i)}});
      if (!r) erreur = r.error();
    }
  } else if (mode == "petits-descendre" && argc == 5) {
    const int n = std::stoi(argv[4]);
    for (int i = 0; i < n && !erreur; ++i)
      erreur = descendre(fmt::format("{}/f{:04}", argv[2], i), fs::path(argv[3]) / fmt::format("f{:04}", i));
  } else {
    return echec("usage : velto_banc_transferts_cloud MODE …");
  }
  if (erreur) return echec(*erreur);
  fmt::print("{:.3f}\n", std::chrono::duration<double>(std::chrono::steady_clock::now() - debut).count());
  return 0;
}
