// The cloud double's control surface, for the cases run against it.
#pragma once

#include <string>

#include "../aide_commune.hpp"

namespace velto::hors_connexion::essais {

// POSTs `json` to /_controle/{quoi} (a GET without it) and gives the answer.
inline std::string controle(const std::string& quoi, const std::string& json = "") {
  using velto::essais::env;
  std::string c = "curl -sS --cacert '" + env("VELTO_CA") + "' https://cloud.nuage.test/_controle/" + quoi;
  if (!json.empty()) c += " -H 'Content-Type: application/json' --data-binary '" + json + "'";
  return velto::essais::sortie(c);
}

}  // namespace velto::hors_connexion::essais
