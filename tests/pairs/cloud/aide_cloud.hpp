// Helpers of the cloud files' cases against the peers: the cloud double's
// helpers, the signed-in account and a recorder of the events sent to the
// interface.
#pragma once

#include <atomic>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "aide/aide_nuage.hpp"
#include "cloud/telechargement.hpp"
#include "commun/json.hpp"
#include "comptes/credentials.hpp"
#include "comptes/credentials_trousseau.hpp"
#include "socle/crochets_sortie.hpp"

namespace velto::cloud::essais_nuage {

using velto::essais::nuage::APACHE;
using velto::essais::nuage::controle;
using velto::essais::nuage::espace;
using velto::essais::nuage::http;
using velto::essais::nuage::NUAGE;
using velto::essais::nuage::requetes_dav;
using velto::essais::nuage::Reponse;
namespace fs = std::filesystem;
using Horodate = std::chrono::steady_clock::time_point;

struct Evenement {
  Json charge;
  Horodate quand;
};
// The system clock, keeping its last monotonic reading: an event sent right
// after the program read it carries the time the program judged it by.
class HorlogeRelevee final : public Horloge {
 public:
  std::int64_t maintenant_ms() const override { return horloge_systeme().maintenant_ms(); }
  std::chrono::steady_clock::time_point monotone() const override {
    auto t = std::chrono::steady_clock::now();
    derniere_ = t;
    return t;
  }
  Horodate derniere() const { return derniere_; }

 private:
  mutable std::atomic<Horodate> derniere_{};
};
struct Enregistreur {
  std::mutex m;
  std::vector<Evenement> ev;
  // With `releve`, each event is dated by that clock's last reading.
  explicit Enregistreur(std::string_view suivi = EVENEMENT_TELECHARGEMENT, const HorlogeRelevee* releve = nullptr) {
    socle::installer_emettre_evenement([this, suivi, releve](std::string_view nom, const Json& c) {
      std::lock_guard l(m);
      if (nom == suivi) ev.push_back({c, releve ? releve->derniere() : std::chrono::steady_clock::now()});
    });
  }
  ~Enregistreur() { socle::installer_emettre_evenement(nullptr); }
  std::vector<Evenement> copie() {
    std::lock_guard l(m);
    return ev;
  }
};

inline void connecter(const std::string& serveur) {
  comptes::StoredAccount c{serveur, "alice", "Alice", "alice@nuage.test", ""};
  ASSERT_TRUE(comptes::ecrire_compte_stocke(comptes::ENTREE_COMPTE, c));
  ASSERT_TRUE(comptes::enregistrer_trousseau(comptes::cle_compte(c), "secret-alice"));
}

}  // namespace velto::cloud::essais_nuage
