// Pass scenarios: a pair's local folder, its folder on the in-memory cloud and
// what the pair knows; each step changes one side, runs one pass and the
// case compares both trees and the known state with what it expects.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>

#include "aide/hors_connexion/aide_local.hpp"
#include "commun/temps.hpp"
#include "aide/hors_connexion/faux_cloud.hpp"
#include "hors_connexion/passage.hpp"

namespace velto::hors_connexion::essais {

inline constexpr std::string_view DISTANT = "/Docs";

struct Scenario {
  Scenario() { cloud->dossier(std::string(DISTANT)); }
  // A pass against a real server's folder `base`.
  Scenario(ContexteDav contexte, std::string base) : dav(std::move(contexte)), base(std::move(base)) {}

  fs::path local(const std::string& relatif) const { return fs::path(paire.local) / relatif; }
  std::string distant(const std::string& relatif) const { return base + "/" + relatif; }
  void ecrire_local(const std::string& relatif, std::string_view contenu, std::int64_t ms = AVANT_SCAN) {
    fs::create_directories(local(relatif).parent_path());
    ecrire(local(relatif), contenu, ms);
  }
  void ecrire_cloud(const std::string& relatif, std::string contenu, std::int64_t s = MODIFIE_PAR_DEFAUT) {
    cloud->ecrire(distant(relatif), std::move(contenu), s);
  }

  // One pass as the loop runs it: the result's known state and announced
  // deletions become the pair's for the next one.
  BilanPassage passer() {
    EntreesPassage e;
    e.dav = dav;
    e.paire = paire;
    e.horodatage = std::string(STAMP);
    e.suppressions_precedentes = annoncees;
    e.liste_complete = true;
    e.horloge = &horloge;
    e.arret = arret;
    e.progression = progression;
    e.point_de_reprise = point_de_reprise;
    if (libre) e.place_libre = [this](const fs::path&) { return libre; };
    BilanPassage b = executer_passage(e);
    paire.fichiers = b.fichiers;
    paire.dossiers = b.dossiers;
    paire.etag_racine = b.etag_racine;
    annoncees = b.suppressions_annoncees;
    return b;
  }

  std::map<std::string, std::string> arbre_local() const { return arbre(paire.local); }
  std::map<std::string, std::string> arbre_cloud() const { return cloud->arbre(std::string(DISTANT)); }

  DossierTemporaire t;
  std::shared_ptr<FauxCloud> cloud = std::make_shared<FauxCloud>();
  ContexteDav dav = contexte_sur(cloud);
  std::string base{DISTANT};
  Paire paire = [this] {
    Paire p;
    p.id = "p1";
    p.distant = base;
    p.local = (t / "Docs").string();
    return p;
  }();
  std::set<std::string> annoncees;
  // Every file written before the scan is settled.
  HorlogeManuelle horloge{INSTANT_SCAN + 3'600'000};
  std::shared_ptr<std::atomic<bool>> arret = std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<CompteursPassage> progression = std::make_shared<CompteursPassage>();
  PointDeReprise point_de_reprise;
  std::optional<std::uint64_t> libre;
};

}  // namespace velto::hors_connexion::essais
