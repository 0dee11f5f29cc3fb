// Helpers of the cloud tests that run against the peers: the test's own
// requests, the cloud double's control surface and log, the signed-in account
// and a recorder of the events sent to the interface.
#pragma once

#include <curl/curl.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "cloud/telechargement.hpp"
#include "commun/json.hpp"
#include "comptes/credentials.hpp"
#include "comptes/credentials_trousseau.hpp"
#include "socle/crochets_sortie.hpp"

namespace velto::cloud::essais_nuage {

namespace fs = std::filesystem;
using Horodate = std::chrono::steady_clock::time_point;

const char* const NUAGE = "https://cloud.nuage.test";
const char* const APACHE = "https://cloud.nuage.test:8443";

inline fs::path espace() {
  const char* e = std::getenv("VELTO_ESPACE");
  return e ? fs::path(e) : fs::path();
}

// A request of the test itself (seeding, the double's control surface).
struct Reponse {
  long statut = 0;
  std::string corps;
};
inline Reponse http(const std::string& methode, const std::string& url, const std::string& corps = {},
             const std::string& identite = {}) {
  Reponse r;
  CURL* h = curl_easy_init();
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, methode.c_str());
  if (!identite.empty()) curl_easy_setopt(h, CURLOPT_USERPWD, identite.c_str());
  if (const char* ca = std::getenv("SSL_CERT_FILE")) curl_easy_setopt(h, CURLOPT_CAINFO, ca);
  if (!corps.empty()) {
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, corps.data());
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(corps.size()));
  }
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, +[](char* p, size_t t, size_t n, void* u) {
    static_cast<std::string*>(u)->append(p, t * n);
    return t * n;
  });
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &r.corps);
  if (curl_easy_perform(h) == CURLE_OK) curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &r.statut);
  curl_easy_cleanup(h);
  return r;
}
inline Json controle(const std::string& action, const Json& corps = Json::object()) {
  auto r = http("POST", std::string(NUAGE) + "/_controle/" + action, ecrire_json(corps));
  return r.corps.empty() ? Json(nullptr) : lire_json(r.corps).value_or(Json(nullptr));
}
// The double's requests under remote.php.
inline std::vector<Json> requetes_dav() {
  auto r = http("GET", std::string(NUAGE) + "/_controle/journal");
  std::vector<Json> v;
  for (const auto& e : lire_json(r.corps).value_or(Json::array()))
    if (e["chemin"].get<std::string>().starts_with("/remote.php/")) v.push_back(e);
  return v;
}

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
    shell::installer_emettre_evenement([this, suivi, releve](std::string_view nom, const Json& c) {
      std::lock_guard l(m);
      if (nom == suivi) ev.push_back({c, releve ? releve->derniere() : std::chrono::steady_clock::now()});
    });
  }
  ~Enregistreur() { shell::installer_emettre_evenement(nullptr); }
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
