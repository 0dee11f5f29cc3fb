// Calls a command through the dispatcher and waits for its one reply.
#pragma once

#include <future>
#include <string>

#include "commun/json.hpp"
#include "socle/commandes.hpp"

namespace velto::essais {

inline shell::ReponseCommande appeler(shell::Appel appel) {
  std::promise<shell::ReponseCommande> p;
  auto f = p.get_future();
  shell::repartir(std::move(appel), shell::Repondeur([&p](shell::ReponseCommande r) { p.set_value(std::move(r)); }));
  return f.get();
}

inline shell::ReponseCommande appeler(std::string nom, Json charge = Json::object()) {
  return appeler(shell::Appel{.nom = std::move(nom), .charge = std::move(charge)});
}

// The value of a reply that succeeded with one.
inline Json json_de(const shell::ReponseCommande& r) { return std::get<Json>(*r); }

}  // namespace velto::essais
