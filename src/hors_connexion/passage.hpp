// One synchronisation pass of an offline pair, both ways, and what it hands
// back to the loop.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "commun/temps.hpp"
#include "hors_connexion/contexte.hpp"

namespace velto::hors_connexion {

// Kept free beyond the downloads.
inline constexpr std::uint64_t MARGE_TELECHARGEMENTS = std::uint64_t(1) << 30;

struct EntreesPassage {
  ContexteDav dav;
  Paire paire;
  std::shared_ptr<CompteursPassage> progression = std::make_shared<CompteursPassage>();
  std::shared_ptr<std::atomic<bool>> arret = std::make_shared<std::atomic<bool>>(false);
  std::string horodatage;
  std::set<std::string> suppressions_precedentes;
  bool liste_complete = false;
  PointDeReprise point_de_reprise;  // may be empty
  const Horloge* horloge = &horloge_systeme();
  // Free bytes where the pair lives; the system's by default.
  std::function<std::optional<std::uint64_t>(const fs::path&)> place_libre;
};

struct BilanPassage {
  int issue = 0;  // 0 succeeded, 1 offline, 2 failed
  std::optional<std::string> message;
  std::string etag_racine;
  std::vector<std::string> copies_du_passage;
  std::vector<std::string> conflits;
  std::vector<std::string> problemes;
  std::map<std::string, Connu> fichiers;
  std::map<std::string, std::string> dossiers;
  std::uint64_t gestes = 0;
  std::set<std::string> suppressions_annoncees;
};

// Blocking; the transfers run on the shared runtime meanwhile. Never fails
// otherwise than through the result.
BilanPassage executer_passage(const EntreesPassage& entrees);

// "{} octets" below 1024, else one decimal with a comma and Ko, Mo, Go or To.
std::string taille_lisible(std::uint64_t octets);

// The local paths holding the conflict mark, in path order, at most 50.
std::vector<std::string> copies_de_conflit(const std::map<std::string, EntreeLocale>& fichiers);

// Drops every download and conflict from the queue, each left pending.
void abandonner_telechargements(std::deque<TacheTransfert>& file, ContextePassage& contexte);

}  // namespace velto::hors_connexion
