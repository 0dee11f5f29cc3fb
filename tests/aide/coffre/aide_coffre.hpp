// The vault's tests: a private data folder and a keyring in memory per case.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "aide/aide_commune.hpp"
#include "aide/comptes/magasin_memoire.hpp"
#include "coffre/local/cle.hpp"
#include "coffre/code_appareil.hpp"
#include "coffre/local/codes_coffre.hpp"
#include "coffre/etat_coffre.hpp"
#include "coffre/local/fichier.hpp"
#include "coffre/local/mod.hpp"
#include "coffre/situation.hpp"
#include "coffre/synchro.hpp"
#include "coffre/local/temps_coffre.hpp"
#include "commun/base64.hpp"
#include "commun/json.hpp"
#include "commun/temps.hpp"
#include "comptes/credentials.hpp"
#include "chemins_essais.hpp"

namespace velto::coffre::essais {

namespace fs = std::filesystem;

const comptes::StoredAccount ALICE{"https://cloud.nuage.test/", "alice", "Alice Martin", "alice@nuage.test", ""};
const comptes::StoredAccount BOB{"https://cloud.nuage.test/", "bob", "", "", ""};

// 32 bytes made of one repeated byte: three distinct keys at a glance.
inline std::string cle_de(char c) { return std::string(32, c); }

// The first secret whose two check values coincide: a typed code that fits
// both a pairing and a sheet.
inline std::string secret_ambigu() {
  for (unsigned i = 0;; ++i) {
    std::string s(16, '\0');
    for (int b = 0; b < 4; ++b) s[b] = char(i >> (8 * b));
    if (valeur_de_controle(s, true) == valeur_de_controle(s, false)) return s;
  }
}

// Waits for a save task a command started to end, so that a
// case never ends, nor the process exits, under its feet.
inline void attendre_fin_synchro() {
  velto::essais::attendre([&] { return !synchro_en_cours(); });
}

// A verifier of "2580" with few rounds, so that the walk through the table stays quick.
inline Code code_de_2580() {
  const std::string sel(16, 's');
  return Code{base64_encoder(sel), base64_encoder(*deriver_code("2580", sel, 1000)), 1000};
}

// One request of each type the extension sends, on the entry "e1" of example.com.
inline std::vector<Json> demandes_extension() {
  return {
      {{"type", "etat"}},
      {{"type", "comptes"}, {"site", "example.com"}},
      {{"type", "remplir"}, {"site", "example.com"}, {"id", "e1"}, {"code", "1111"}},
      {{"type", "proposer"}, {"site", "example.com"}, {"identifiant", "moi"}, {"motDePasse", "secret"}},
      {{"type", "enregistrer"}, {"site", "example.com"}, {"identifiant", "moi"}, {"motDePasse", "pirate"}},
      {{"type", "jamais"}, {"site", "example.com"}},
      {{"type", "inconnu"}},
  };
}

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

// The rig's recording opener first on PATH for one case: each open it is asked
// for is a line of `journal`.
struct OuvreurEnregistre {
  explicit OuvreurEnregistre(const fs::path& journal)
      : chemin("PATH", velto::essais::dossier_sources() + "/tests/environnement/faux_gio:" + velto::essais::env("PATH")),
        fichier("VELTO_JOURNAL_GIO", journal.string()) {}
  velto::essais::Variable chemin, fichier;
};

// The umask set to 0 for one case, so that modes show what the code asks for.
class SansUmask {
 public:
  SansUmask() : ancien_(::umask(0)) {}
  ~SansUmask() { ::umask(ancien_); }

 private:
  mode_t ancien_;
};

// A signed-in account without a stored password: the cloud is never asked,
// and the situation is "cloud failed" with the device's key.
class AvecCoffreLocal : public AvecDossierCoffre {
 protected:
  static inline const std::string K = cle_de('k');
  void SetUp() override {
    AvecDossierCoffre::SetUp();
    utiliser_horloge_coffre(&horloge);
    oublier_cache_distant();
    verrouiller_session();
    oublier_resultat_synchro_pour_essais();
    ASSERT_TRUE(comptes::ecrire_compte_stocke(comptes::ENTREE_COMPTE, ALICE));
    ASSERT_TRUE(enregistrer_cle_appareil(ALICE, K));
  }
  void TearDown() override {
    attendre_fin_synchro();
    utiliser_horloge_coffre(nullptr);
    oublier_cache_distant();
    verrouiller_session();
    AvecDossierCoffre::TearDown();
  }
  static Code code_rapide() { return code_de_2580(); }
  void ecrire(const Contenu& c) {
    auto g = verrou_coffre();
    ASSERT_TRUE(g) << g.error();
    auto r = ecrire_coffre({ALICE, K}, c, false);
    ASSERT_TRUE(r) << r.error();
  }
  Contenu lire() { return ouvrir_coffre_local({ALICE, K}).value(); }
  HorlogeManuelle horloge;
};

}  // namespace velto::coffre::essais
