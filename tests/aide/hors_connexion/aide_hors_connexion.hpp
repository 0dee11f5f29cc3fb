// The offline tests' fixture: a private data folder, a keyring in memory and
// the journal cache emptied around each case.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include "aide/aide_commune.hpp"
#include "aide/comptes/magasin_memoire.hpp"
#include "hors_connexion/dav.hpp"
#include "hors_connexion/journal.hpp"

namespace velto::hors_connexion::essais {

namespace fs = std::filesystem;

// Equals ALICE's server, "|" and username, the name under which connecter stores her password;
// change both together.
inline constexpr std::string_view CLE_ALICE = "https://cloud.nuage.test|alice";
inline const comptes::StoredAccount ALICE{"https://cloud.nuage.test", "alice", "Alice", "", ""};

class AvecDonnees : public comptes::essais::AvecMagasin {
 protected:
  void SetUp() override {
    AvecMagasin::SetUp();
    std::string modele = (fs::temp_directory_path() / "velto-hors.XXXXXX").string();
    // mkdtemp overwrites the six X's in place, so it needs the string's own writable buffer.
    racine = ::mkdtemp(modele.data());
    xdg.emplace("XDG_DATA_HOME", (racine / "donnees").string());
    maison.emplace("HOME", racine.string());
    donnees = racine / "donnees" / "fr.veltosuite.desktop";
    // A journal cached by an earlier case would otherwise be served for this new, empty folder.
    vider_cache();
  }
  void TearDown() override {
    vider_cache();
    remplacer_fabrique_echangeur({});
    xdg.reset();
    maison.reset();
    // With an error code, a failed removal doesn't throw, and the base teardown still runs.
    std::error_code e;
    fs::remove_all(racine, e);
    AvecMagasin::TearDown();
  }
  static void vider_cache() {
    auto& c = JOURNAL_EN_CACHE();
    std::lock_guard v(c.verrou);
    c.journal.reset();
  }
  // The names in the journals' folder.
  std::set<std::string> noms_du_dossier() const {
    std::set<std::string> r;
    std::error_code e;
    // When the folder doesn't exist, the iterator sets `e` and starts at its end, so the result is
    // an empty set.
    for (const auto& x : fs::directory_iterator(donnees / DOSSIER_JOURNAUX, e)) r.insert(x.path().filename().string());
    return r;
  }
  fs::path racine, donnees;
  // Optional so that TearDown can end them before the folder is deleted.
  std::optional<velto::essais::Variable> xdg, maison;
};

}  // namespace velto::hors_connexion::essais
