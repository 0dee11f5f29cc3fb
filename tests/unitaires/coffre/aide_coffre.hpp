// The vault's tests: a private data folder and a keyring in memory per case.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include "../aide_commune.hpp"
#include "../comptes/magasin_memoire.hpp"
#include "coffre/mod.hpp"

namespace velto::coffre::essais {

namespace fs = std::filesystem;

const comptes::StoredAccount ALICE{"https://cloud.nuage.test/", "alice", "Alice Martin", "alice@nuage.test", ""};
const comptes::StoredAccount BOB{"https://cloud.nuage.test/", "bob", "", "", ""};

// 32 bytes made of one repeated byte: three distinct keys at a glance.
inline std::string cle_de(char c) { return std::string(32, c); }

class AvecDossierCoffre : public comptes::essais::AvecMagasin {
 protected:
  void SetUp() override {
    AvecMagasin::SetUp();
    std::string modele = (fs::temp_directory_path() / "velto-coffre.XXXXXX").string();
    racine = ::mkdtemp(modele.data());
    donnees.emplace("XDG_DATA_HOME", (racine / "donnees").string());
    cache.emplace("XDG_CACHE_HOME", (racine / "cache").string());
    dossier = racine / "donnees" / "fr.veltosuite.desktop" / "coffre";
  }
  void TearDown() override {
    donnees.reset();
    cache.reset();
    std::error_code e;
    fs::remove_all(racine, e);
    AvecMagasin::TearDown();
  }
  static unsigned mode_de(const fs::path& p) {
    struct stat st;
    return ::stat(p.c_str(), &st) == 0 ? st.st_mode & 07777 : 0u;
  }
  fs::path racine, dossier;
  std::optional<velto::essais::Variable> donnees, cache;
};

// The umask set to 0 for one case, so that modes show what the code asks for.
class SansUmask {
 public:
  SansUmask() : ancien_(::umask(0)) {}
  ~SansUmask() { ::umask(ancien_); }

 private:
  mode_t ancien_;
};

}  // namespace velto::coffre::essais
