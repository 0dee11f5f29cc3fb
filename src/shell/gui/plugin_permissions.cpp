// The rule for the plugin operations the interface calls through the bridge:
// each "{plugin}|{operation}" name is looked up in the grant table.
#include <string>

#include <fmt/format.h>

#include "shell/gui/emplacements.hpp"
#include "configuration/noms_operations.hpp"
#include "configuration/permissions.hpp"

namespace velto::shell {

Resultat<void> permission_operation(const vue::Appelant& appelant, std::string_view operation, const Json& arguments) {
  auto nom = configuration::operation_de_greffon(operation);
  // A name that maps to no known plugin operation is refused with the same text as one that is not
  // granted.
  if (nom.empty()) return std::unexpected(configuration::permissions::texte_operation_refusee(operation));
  // Any origin other than the application's own counts as remote. The window's label fills both
  // leading fields.
  configuration::permissions::Appelant qui{appelant.fenetre, appelant.fenetre,
                            appelant.origine == vue::origine_application() ? configuration::permissions::Origine::Application
                                                                           : configuration::permissions::Origine::Distante};
  std::optional<std::string> adresse;
  if (const Json* a = membre(arguments, "adresse"); a && a->is_string()) adresse = a->get<std::string>();
  auto portee = configuration::permissions::verifier_operation(nom, qui);
  if (!portee) return std::unexpected(configuration::permissions::texte_operation_refusee(operation));
  // Being granted is not enough here: the address itself must pass too. The fetch scope needs it
  // only for "http:preparer", since the later steps name their request by id. A missing or
  // non-text address is an error, not a pass.
  if (*portee == configuration::permissions::Portee::Url || (*portee == configuration::permissions::Portee::Recuperation && nom == "http:preparer")) {
    if (!adresse) return std::unexpected(fmt::format("L’opération « {} » attend une adresse.", operation));
    return configuration::permissions::verifier_appel(nom, qui, *adresse);
  }
  return {};
}

}  // namespace velto::shell
