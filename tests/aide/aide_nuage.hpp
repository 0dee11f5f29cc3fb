// The cloud double (tests/environnement/faux_nuage.py) as every case run
// against it drives it: its addresses, a request of the test's own, its
// control surface and its log. Each request goes on a connection of its own,
// so that none is left for the program to reuse.
#pragma once

#include <curl/curl.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "chemins_essais.hpp"
#include "commun/json.hpp"

namespace velto::essais::nuage {

const char* const NUAGE = "https://cloud.nuage.test";
const char* const APACHE = "https://cloud.nuage.test:8443";

inline std::filesystem::path espace() {
  const char* e = std::getenv("VELTO_ESPACE");
  return e ? std::filesystem::path(e) : std::filesystem::path();
}

// A request of the test itself (seeding, the double's control surface), to the
// double or Apache, whose certificates the build's test CA issued.
struct Reponse {
  long statut = 0;
  std::string corps;
};
inline Reponse http(const std::string& methode, const std::string& url, const std::string& corps = {},
                    const std::string& identite = {}, const std::vector<std::string>& entetes = {}) {
  Reponse r;
  CURL* h = curl_easy_init();
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, methode.c_str());
  if (!identite.empty()) curl_easy_setopt(h, CURLOPT_USERPWD, identite.c_str());
  const std::string ca = dossier_construction() + "/essais/ca.pem";
  curl_easy_setopt(h, CURLOPT_CAINFO, ca.c_str());
  if (!corps.empty()) {
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, corps.data());
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(corps.size()));
  }
  curl_slist* liste = nullptr;
  for (const auto& e : entetes) liste = curl_slist_append(liste, e.c_str());
  if (liste) curl_easy_setopt(h, CURLOPT_HTTPHEADER, liste);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, +[](char* p, size_t t, size_t n, void* u) {
    static_cast<std::string*>(u)->append(p, t * n);
    return t * n;
  });
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &r.corps);
  if (curl_easy_perform(h) == CURLE_OK) curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &r.statut);
  curl_easy_cleanup(h);
  curl_slist_free_all(liste);
  return r;
}

// One call of /_controle/{action}: `methode` with the JSON text `corps` (no
// body when empty), as it answered.
inline Reponse appel_controle(const std::string& action, const std::string& corps = {},
                              const std::string& methode = "POST") {
  std::vector<std::string> entetes;
  if (!corps.empty()) entetes.push_back("Content-Type: application/json");
  return http(methode, std::string(NUAGE) + "/_controle/" + action, corps, {}, entetes);
}
// A POST of `corps`, its JSON answer (null when it has none).
inline Json controle(const std::string& action, const Json& corps = Json::object()) {
  auto r = appel_controle(action, ecrire_json(corps));
  return r.corps.empty() ? Json(nullptr) : lire_json(r.corps).value_or(Json(nullptr));
}
// A POST of the JSON text `json` (a GET without it), its answer's text.
inline std::string controle_texte(const std::string& action, const std::string& json = "") {
  return appel_controle(action, json, json.empty() ? "GET" : "POST").corps;
}

// The double's requests under remote.php.
inline std::vector<Json> requetes_dav() {
  auto r = http("GET", std::string(NUAGE) + "/_controle/journal");
  std::vector<Json> v;
  for (const auto& e : lire_json(r.corps).value_or(Json::array()))
    if (e["chemin"].get<std::string>().starts_with("/remote.php/")) v.push_back(e);
  return v;
}

}  // namespace velto::essais::nuage
