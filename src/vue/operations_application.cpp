// The application-information facility: version, names, identifier, the kind
// of package, the application-event listeners, as plugin operations "app|…".
#include <filesystem>

#include "vue/application.hpp"
#include "vue/interne.hpp"

namespace velto::vue {

// Answers the page's questions about the application and keeps its listener table. The fixed
// answers are worked out once, at installation, and copied into their handlers, so a call looks
// nothing up again. The package kind comes from where the running program sits: a /proc/self/exe
// link pointing directly into /usr/bin gives "deb", while any other folder, or a link that can't
// be read, gives no value, which goes out as null. The two listener operations share one table,
// kept alive by their closures.
std::optional<std::string> genre_paquet() {
  std::error_code e;
  auto exe = std::filesystem::read_symlink("/proc/self/exe", e);
  if (!e && exe.parent_path() == "/usr/bin") return "deb";
  return std::nullopt;
}

void installer_operations_application(Application& app) {
  const auto& identite = app.contexte().identite;
  // The value is copied into the returned handler, so it doesn't depend on anything local to this
  // function.
  auto constante = [](Json valeur) {
    return [valeur](const Appelant&, const Json&) -> socle::ReponseCommande { return valeur; };
  };
  app.enregistrer_operation("app|version", constante(identite.version));
  app.enregistrer_operation("app|name", constante(identite.nom_produit));
  app.enregistrer_operation("app|identifier", constante(identite.identifiant));
  app.enregistrer_operation("app|framework_version",
                            constante(fmt::format("velto-vue {}.{}.{}", webkit_get_major_version(),
                                                  webkit_get_minor_version(), webkit_get_micro_version())));
  auto paquet = genre_paquet();
  app.enregistrer_operation("app|bundle_type", constante(paquet ? Json(*paquet) : Json(nullptr)));
  app.enregistrer_operation("app|supports_multiple_windows", constante(true));

  auto ecoutes = std::make_shared<TableEcoutes>();
  app.enregistrer_operation("app|register_listener",
                            [ecoutes](const Appelant&, const Json& arguments) -> socle::ReponseCommande {
                              auto evenement = argument_texte(arguments, "event");
                              if (!evenement) return std::unexpected(evenement.error());
                              return Json(ecoutes->ajouter(*evenement));
                            });
  app.enregistrer_operation("app|remove_listener",
                            [ecoutes](const Appelant&, const Json& arguments) -> socle::ReponseCommande {
                              // Event name and id are both read before the table is touched, so a
                              // call with either one missing changes nothing.
                              auto evenement = argument_texte(arguments, "event");
                              if (!evenement) return std::unexpected(evenement.error());
                              auto id = argument_numero(arguments, "id");
                              if (!id) return std::unexpected(id.error());
                              ecoutes->retirer(*evenement, *id);
                              return Json(nullptr);
                            });
}

}  // namespace velto::vue
