// What the mail command front ends share: reading an argument or answering
// its error, and shaping a body's result into the command's reply.
#pragma once

#include <utility>

#include "commun/erreurs.hpp"
#include "commun/json.hpp"
#include "socle/commandes.hpp"

namespace velto::mail {

inline socle::ReponseCommande reponse(Resultat<Json>&& r) {
  if (!r) return std::unexpected(std::move(r.error()));
  return socle::ValeurReponse(std::move(*r));
}

// A body without a result replies null.
inline Resultat<Json> vide(Resultat<void> r) {
  if (!r) return std::unexpected(std::move(r.error()));
  return Json(nullptr);
}

}  // namespace velto::mail

// Reads one argument into `var`, or answers the reader's invalid-args text.
#define VELTO_ARG(var, lecture) \
  auto var = lecture;           \
  if (!var) return std::unexpected(var.error());
