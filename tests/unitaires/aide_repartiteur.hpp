// Calls a command through the dispatcher and waits for its one reply.
#pragma once

#include <future>
#include <string>

#include "commun/json.hpp"
#include "shell/commandes.hpp"

namespace velto::essais {

inline shell::ReponseCommande appeler(std::string nom, Json charge) {
  std::promise<shell::ReponseCommande> p;
  auto f = p.get_future();
  shell::repartir({.nom = std::move(nom), .charge = std::move(charge)},
                  shell::Repondeur([&p](shell::ReponseCommande r) { p.set_value(std::move(r)); }));
  return f.get();
}

}  // namespace velto::essais
