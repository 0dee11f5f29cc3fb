// The "resources" operation: the page releases a native resource by number.
#include "vue/application.hpp"
#include "vue/interne.hpp"
#include "vue/ressources.hpp"

namespace velto::vue {

void installer_operations_ressources(Application& app) {
  app.enregistrer_operation("resources|close", [](const Appelant&, const Json& a) -> socle::ReponseCommande {
    auto rid = argument_numero(a, "rid");
    if (!rid) return std::unexpected(rid.error());
    if (auto r = ressources().liberer(*rid); !r) return std::unexpected(r.error());
    return Json(nullptr);
  });
}

}  // namespace velto::vue
