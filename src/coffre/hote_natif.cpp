#include "coffre/hote_natif.hpp"

#include <fmt/format.h>

namespace velto::coffre {

Resultat<Json> servir_extension(const Json& requete) {
  // No request type is served yet: each is answered as unknown.
  std::string type;
  if (auto* t = membre(requete, "type"); t && t->is_string()) type = t->get<std::string>();
  return std::unexpected(fmt::format("Demande inconnue : {}", type));
}

}  // namespace velto::coffre
