// The vault's peer tests: alice signed in with her password in the keyring,
// the cloud double, and Apache's folder and access log.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "aide/aide_commune.hpp"
#include "aide/aide_nuage.hpp"
#include "aide/coffre/aide_coffre.hpp"
#include "coffre/local/cle.hpp"
#include "coffre/local/enveloppe_coffre.hpp"
#include "coffre/etat_coffre.hpp"
#include "coffre/local/fichier.hpp"
#include "coffre/partage.hpp"
#include "coffre/situation.hpp"
#include "coffre/synchro.hpp"
#include "coffre/local/temps_coffre.hpp"
#include "commun/base64.hpp"
#include "comptes/credentials_trousseau.hpp"
#include "commun/json.hpp"
#include "comptes/credentials.hpp"
#include "comptes/credentials_commandes.hpp"

namespace velto::coffre::essais {

namespace fs = std::filesystem;

// Signs alice in with her password in the keyring and gives her context.
inline std::optional<comptes::ContexteCompte> connecter(const std::string& serveur) {
  comptes::oublier_refus_compte();
  auto r = comptes::enregistrer_compte(comptes::StoredAccount{serveur, "alice", "Alice", "", ""}, "secret-alice");
  EXPECT_TRUE(r) << r.error();
  return comptes::compte_courant();
}

// The cloud double on cloud.nuage.test:443, emptied before each case unless
// `vider` is false.
class AvecNuageDouble : public ::testing::Test {
 protected:
  void SetUp() override {
    if (velto::essais::env("VELTO_NUAGE").empty()) GTEST_SKIP() << "needs VELTO_NUAGE (the cloud double)";
    if (vider) controle("reinitialiser");
    auto c = connecter("https://cloud.nuage.test/");
    ASSERT_TRUE(c);
    ctx = *c;
  }
  // One call of the double's control surface.
  static Json controle(const std::string& action, const Json& donnees = Json::object(), const char* methode = "POST") {
    auto rep = velto::essais::nuage::appel_controle(
        action, std::string_view(methode) == "POST" ? ecrire_json(donnees) : std::string(), methode);
    EXPECT_TRUE(rep.statut == 200) << action;
    if (rep.statut == 0) return nullptr;
    auto j = lire_json(rep.corps);
    return j ? *j : Json(nullptr);
  }
  static void poser(const std::string& chemin, const std::string& contenu, const Json& plus = Json::object()) {
    Json d = {{"utilisateur", "alice"}, {"chemin", chemin}, {"contenu", contenu}};
    for (auto& [k, v] : plus.items()) d[k] = v;
    controle("fichier", d);
  }
  static void panne(const std::string& methode, const std::string& chemin, const Json& quoi) {
    Json d = {{"methode", methode}, {"chemin", chemin}};
    for (auto& [k, v] : quoi.items()) d[k] = v;
    controle("panne", d);
  }
  // "METHOD path" of every request the double served.
  static std::vector<std::string> journal() {
    std::vector<std::string> r;
    for (const auto& l : controle("journal", nullptr, "GET"))
      r.push_back(l["methode"].get<std::string>() + " " + l["chemin"].get<std::string>());
    return r;
  }
  comptes::ContexteCompte ctx;
  bool vider = true;
};

// Apache mod_dav on cloud.nuage.test:8443, alice's vault folder emptied before each case
// unless `vider` is false.
class AvecApache : public ::testing::Test {
 protected:
  void SetUp() override {
    if (velto::essais::env("VELTO_APACHE_DAV").empty()) GTEST_SKIP() << "needs VELTO_APACHE_DAV (Apache's folder)";
    racine = velto::essais::env("VELTO_APACHE_DAV");
    std::error_code e;
    if (vider) fs::remove_all(racine / "donnees" / "alice" / ".veltosuite", e);
    std::ofstream(racine / "acces.log", std::ios::trunc);
    auto c = connecter("https://cloud.nuage.test:8443");
    ASSERT_TRUE(c);
    ctx = *c;
  }
  // The access log's lines for the vault folder, once there are `au_moins`:
  // Apache writes a line after it has answered.
  std::vector<std::string> journal(std::size_t au_moins) const {
    std::vector<std::string> r;
    velto::essais::attendre([&] { return (r = lignes()).size() >= au_moins; });
    return r;
  }
  std::vector<std::string> lignes() const {
    std::ifstream f(racine / "acces.log");
    std::vector<std::string> r;
    for (std::string l; std::getline(f, l);) {
      // Apache writes a quote inside a field as \".
      for (std::size_t i; (i = l.find("\\\"")) != std::string::npos;) l.erase(i, 1);
      if (l.find("/.veltosuite") != std::string::npos) r.push_back(l);
    }
    return r;
  }
  // Apache weakens the ETag of a file changed within the second: the file is aged.
  void vieillir(const std::string& nom) const {
    std::error_code e;
    fs::last_write_time(racine / "donnees" / "alice" / ".veltosuite" / nom,
                        fs::file_time_type::clock::now() - std::chrono::seconds(10), e);
  }
  fs::path racine;
  comptes::ContexteCompte ctx;
  bool vider = true;  // alice's vault folder emptied at SetUp
};

// "METHOD PATH STATUS" of an access log line.
inline std::string debut(const std::string& ligne) {
  std::istringstream s(ligne);
  std::string m, p, st;
  s >> m >> p >> st;
  return m + " " + p + " " + st;
}

using comptes::StoredAccount;

// This device's side of a case: keyring entries, vault file, cached state.
struct Appareil {
  static inline const std::string K = std::string(32, 'k');
  StoredAccount compte;

  void oublier() {
    (void)comptes::effacer_trousseau(nom_entree_cle(compte));
    (void)comptes::effacer_trousseau(nom_entree_ancienne_cle(compte));
    std::error_code e;
    fs::remove_all(dossier_coffre().value(), e);
    oublier_cache_distant();
    verrouiller_session();
    oublier_resultat_synchro_pour_essais();
  }
  void poser_cle(const std::string& cle, bool v2 = true) {
    if (v2)
      ASSERT_TRUE(enregistrer_cle_appareil(compte, cle));
    else
      ASSERT_TRUE(comptes::enregistrer_trousseau(nom_entree_cle(compte), base64_encoder(cle)));
  }
  void ecrire(const Contenu& c, const std::string& cle = K) {
    auto g = verrou_coffre();
    ASSERT_TRUE(g) << g.error();
    auto r = ecrire_coffre({compte, cle}, c, false);
    ASSERT_TRUE(r) << r.error();
  }
  Contenu lire(const std::string& cle = K) {
    auto c = ouvrir_coffre_local({compte, cle});
    EXPECT_TRUE(c) << c.error();
    return c.value_or(Contenu{});
  }
  // Adds an entry to the local file as a save of the interface would.
  void ajouter(const Entree& e) {
    Contenu c = lire();
    c.entrees.push_back(e);
    ecrire(c);
  }
};

inline std::string scelle(const StoredAccount& compte, const std::string& cle, const Partage& p) {
  return sceller_partage(cle, identite_coffre(compte), p).value();
}

inline std::string enveloppe_pour(const StoredAccount& compte, const std::string& cle) {
  return ecrire_enveloppe(creer_enveloppe(cle, std::string(16, 's'), identite_coffre(compte)).value());
}

// The cloud double with this device forgotten before each case.
class AvecCoffreDouble : public AvecNuageDouble {
 protected:
  void SetUp() override {
    AvecNuageDouble::SetUp();
    if (IsSkipped()) return;
    moi = {ctx.compte};
    moi.oublier();
  }
  void TearDown() override {
    attendre_fin_synchro();
    utiliser_horloge_coffre(nullptr);
    controle("pannes/vider");
    crochet_synchro_pour_essais(nullptr);
  }
  void poser_octets(const std::string& nom, const std::string& octets, const Json& plus = Json::object()) {
    Json d = {{"utilisateur", "alice"}, {"chemin", ".veltosuite/" + nom}, {"contenu_b64", base64_encoder(octets)}};
    for (auto& [k, v] : plus.items()) d[k] = v;
    controle("fichier", d);
  }
  // A vault ready on this device: key, envelope on the cloud, local file.
  void pret(const Contenu& c = {}) {
    moi.poser_cle(Appareil::K);
    moi.ecrire(c);
    poser_octets(std::string(NOM_ENVELOPPE), enveloppe_pour(moi.compte, Appareil::K));
  }
  std::size_t requetes() { return journal().size(); }
  Appareil moi;
};

}  // namespace velto::coffre::essais
