// A keyring held in memory, with failures on demand and a journal of calls.
#pragma once

#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "comptes/credentials.hpp"
#include "comptes/credentials_trousseau.hpp"
#include "comptes/commandes_comptes.hpp"
#include "comptes/oubli.hpp"
#include "aide/aide_repartiteur.hpp"
#include "socle/commandes.hpp"

namespace velto::comptes::essais {

class MagasinMemoire : public MagasinSecrets {
 public:
  Resultat<std::optional<std::string>> lire(std::string_view nom) override {
    std::lock_guard l(m_);
    journal_.push_back("lire " + std::string(nom));
    if (echec_lecture.count(std::string(nom))) return std::unexpected("lecture refusée : " + std::string(nom));
    auto i = entrees_.find(std::string(nom));
    if (i == entrees_.end()) return std::optional<std::string>();
    return std::optional<std::string>(i->second);
  }
  Resultat<void> enregistrer(std::string_view nom, std::string_view secret) override {
    // A slow keyring: the caller's read and its write drift apart.
    if (delai_ecriture.count()) std::this_thread::sleep_for(delai_ecriture);
    std::lock_guard l(m_);
    journal_.push_back("ecrire " + std::string(nom));
    if (echec_ecriture.count(std::string(nom))) return std::unexpected("écriture refusée : " + std::string(nom));
    entrees_[std::string(nom)] = std::string(secret);
    return {};
  }
  Resultat<void> effacer(std::string_view nom) override {
    std::lock_guard l(m_);
    journal_.push_back("effacer " + std::string(nom));
    if (echec_effacement.count(std::string(nom))) return std::unexpected("effacement refusé : " + std::string(nom));
    entrees_.erase(std::string(nom));
    return {};
  }

  void poser(const std::string& nom, const std::string& secret) {
    std::lock_guard l(m_);
    entrees_[nom] = secret;
  }
  std::map<std::string, std::string> entrees() {
    std::lock_guard l(m_);
    return entrees_;
  }
  std::optional<std::string> valeur(const std::string& nom) {
    std::lock_guard l(m_);
    auto i = entrees_.find(nom);
    if (i == entrees_.end()) return std::nullopt;
    return i->second;
  }
  std::set<std::string> noms() {
    std::set<std::string> s;
    for (auto& [k, v] : entrees()) s.insert(k);
    return s;
  }
  std::vector<std::string> journal() {
    std::lock_guard l(m_);
    return journal_;
  }
  // Puts a step of another subsystem into the journal, to check the order.
  void noter(const std::string& etape) {
    std::lock_guard l(m_);
    journal_.push_back(etape);
  }
  void vider_journal() {
    std::lock_guard l(m_);
    journal_.clear();
  }

  std::set<std::string> echec_lecture, echec_ecriture, echec_effacement;
  std::chrono::microseconds delai_ecriture{0};  // set before any thread uses the store

 private:
  std::mutex m_;
  std::map<std::string, std::string> entrees_;
  std::vector<std::string> journal_;
};

// Every test of this kind gets its own keyring in memory and empty slots.
class AvecMagasin : public ::testing::Test {
 protected:
  void SetUp() override {
    magasin = std::make_shared<MagasinMemoire>();
    remplacer_magasin_pour_essais(magasin);
    crochets_comptes() = {};
    oublier_refus_compte();
  }
  void TearDown() override {
    remplacer_magasin_pour_essais(nullptr);
    crochets_comptes() = {};
    oublier_refus_compte();
  }
  // Signs an account in by hand: "account" and its password.
  void connecter(const StoredAccount& c, const std::string& mdp) {
    magasin->poser("account", ecrire_json(ecrire_compte_json(c)));
    magasin->poser(c.server + "|" + c.username, mdp);
  }
  std::shared_ptr<MagasinMemoire> magasin;
};

// The same, with the account, box and pairing commands wired.
class AvecCommandes : public AvecMagasin {
 protected:
  void SetUp() override {
    AvecMagasin::SetUp();
    socle::oublier_commandes_pour_essais();
    enregistrer_commandes_comptes();
  }
  void TearDown() override {
    socle::oublier_commandes_pour_essais();
    AvecMagasin::TearDown();
  }
  static socle::ReponseCommande appeler(const std::string& nom, Json charge = Json::object()) {
    return velto::essais::appeler(nom, std::move(charge));
  }
  // The JSON reply; an error fails the test.
  static Json json(const socle::ReponseCommande& r) {
    EXPECT_TRUE(r) << (r ? "" : r.error());
    return r ? std::get<Json>(*r) : Json("<erreur>");
  }
};

}  // namespace velto::comptes::essais
