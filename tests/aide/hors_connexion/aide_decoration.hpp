// The decoration tests' fixture: a pair folder, the decorated list emptied
// around each case, and the search path chosen by the suite.
#pragma once

#include <optional>
#include <string>

#include "aide/hors_connexion/aide_hors_connexion.hpp"
#include "commun/fichiers.hpp"
#include "hors_connexion/decoration.hpp"

namespace velto::hors_connexion::essais {

class AvecDecoration : public AvecDonnees {
 protected:
  // Without a search path of its own, a case runs with no gio at all.
  explicit AvecDecoration(bool avec_gio = false) : avec_gio_(avec_gio) {}
  void SetUp() override {
    AvecDonnees::SetUp();
    if (!avec_gio_) {
      fs::create_directories(racine / "sans-programmes");
      chemin.emplace("PATH", (racine / "sans-programmes").string());
    }
    local = racine / "Projets";
    fs::create_directories(local);
    oublier_decores();
  }
  void TearDown() override {
    oublier_decores();
    chemin.reset();
    AvecDonnees::TearDown();
  }
  static void oublier_decores() {
    std::lock_guard v(DOSSIERS_DECORES().verrou);
    DOSSIERS_DECORES().valeur.clear();
  }
  static bool decore(const fs::path& p) {
    std::lock_guard v(DOSSIERS_DECORES().verrou);
    for (const auto& d : DOSSIERS_DECORES().valeur)
      if (d == p) return true;
    return false;
  }
  std::optional<std::string> directory() const {
    auto lu = lire_fichier(local / ".directory");
    if (!lu) return std::nullopt;
    return *lu;
  }
  // Our three lines, for the icon file of this case's data directory.
  std::string nos_lignes() const {
    return "# Posé par VeltoSuite : dossier disponible hors connexion.\n[Desktop Entry]\nIcon=" +
           (donnees / "dossier-veltosuite.png").string() + "\n";
  }
  fs::path local;
  std::optional<velto::essais::Variable> chemin;

 private:
  bool avec_gio_;
};

}  // namespace velto::hors_connexion::essais
