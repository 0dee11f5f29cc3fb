// The http_requete command as the interface calls it, and its answer cut into
// its head and body, for the unit and the peer cases of that command.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <variant>

#include "aide/services/aide.hpp"
#include "commun/json.hpp"
#include "services/requetes_http.hpp"

namespace velto::services::essais_http {

inline socle::ReponseCommande requete(const Json& description, socle::Charge corps = Json(nullptr)) {
  socle::Appel a{.nom = "http_requete", .charge = std::move(corps)};
  a.entetes.emplace_back("X-Velto-Requete", velto::essais::encoder_pourcent(ecrire_json(description)));
  return commande_http_requete(a);
}

struct Reponse {
  std::uint32_t longueur_tete = 0;
  Json tete;
  std::string corps;
};

inline Reponse decouper(const socle::ReponseCommande& r) {
  EXPECT_TRUE(r) << (r ? "" : r.error());
  if (!r || !std::holds_alternative<socle::Octets>(*r)) return {};
  const std::string& o = std::get<socle::Octets>(*r).donnees;
  Reponse x;
  x.longueur_tete = std::uint32_t(static_cast<unsigned char>(o[0])) << 24 |
                    std::uint32_t(static_cast<unsigned char>(o[1])) << 16 |
                    std::uint32_t(static_cast<unsigned char>(o[2])) << 8 | static_cast<unsigned char>(o[3]);
  x.tete = *lire_json(o.substr(4, x.longueur_tete));
  x.corps = o.substr(4 + x.longueur_tete);
  return x;
}

inline Json description(const std::string& url, const std::string& methode = "GET", Json entetes = Json::array()) {
  return Json{{"url", url}, {"method", methode}, {"headers", entetes}};
}

}  // namespace velto::services::essais_http
