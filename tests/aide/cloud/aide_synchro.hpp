// The fixture of the folder-sync tests: a private data folder, a fresh state,
// an empty queue and a clock that moves only when told to.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <thread>

#include "aide/aide_commune.hpp"
#include "aide/services/aide.hpp"
#include "cloud/synchro.hpp"
#include "cloud/synchro_envois.hpp"
#include "commun/fichiers.hpp"
#include "commun/temps.hpp"

namespace velto::cloud::essais_synchro {

using velto::essais::DossierTemporaire;

class SynchroEssai : public ::testing::Test {
 protected:
  void SetUp() override {
    oublier_etat_synchro_pour_essais();
    oublier_file_synchro_pour_essais();
    utiliser_horloge_synchro(&horloge);
  }
  void TearDown() override {
    // Deferred writers still waiting on this clock finish before the folder goes.
    velto::essais::attendre([&] {
      if (ecrivains_synchro_en_cours() == 0) return true;
      horloge.avancer(DELAI_ECRITURE_SYNCHRO);
      return false;
    });
    utiliser_horloge_synchro(nullptr);
    oublier_etat_synchro_pour_essais();
    oublier_file_synchro_pour_essais();
  }
  std::filesystem::path fichier() const { return donnees / "fr.veltosuite.desktop" / FICHIER_SYNCHRO; }
  std::optional<std::string> contenu() const {
    auto c = lire_fichier(fichier());
    return c ? std::optional<std::string>(*c) : std::nullopt;
  }

  DossierTemporaire donnees;
  velto::essais::Variable xdg{"XDG_DATA_HOME", donnees.chemin().string()};
  HorlogeManuelle horloge{1'741'183'620'000};
};

}  // namespace velto::cloud::essais_synchro
