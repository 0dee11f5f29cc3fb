// Calls a command through the dispatcher and waits for its one reply.
#pragma once

#include <future>
#include <string>

#include "commun/json.hpp"
#include "socle/commandes.hpp"

namespace velto::essais {

inline socle::ReponseCommande appeler(socle::Appel appel) {
  std::promise<socle::ReponseCommande> p;
  auto f = p.get_future();
  socle::repartir(std::move(appel), socle::Repondeur([&p](socle::ReponseCommande r) { p.set_value(std::move(r)); }));
  return f.get();
}

inline socle::ReponseCommande appeler(std::string nom, Json charge = Json::object()) {
  return appeler(socle::Appel{.nom = std::move(nom), .charge = std::move(charge)});
}

// The value of a reply that succeeded with one.
inline Json json_de(const socle::ReponseCommande& r) { return std::get<Json>(*r); }

}  // namespace velto::essais
