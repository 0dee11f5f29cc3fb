// The event facility: the page listens, stops listening, and emits to every
// listener or to one target, as plugin operations "event|…".
#include <algorithm>
#include <cctype>

#include "vue/application.hpp"
#include "vue/interne.hpp"

namespace velto::vue {

namespace {

// Non-empty, of ASCII letters and digits and "-", "/", ":", "_".
Resultat<std::string> nom_evenement(const Json& arguments) {
  auto nom = argument_texte(arguments, "event");
  if (!nom) return nom;
  // The emptiness test is needed on its own, since all_of is true for an empty text. Characters
  // are taken as unsigned because isalnum is undefined for negative values. "app:ready/1" passes;
  // "app.ready" doesn't.
  bool admis = !nom->empty() && std::all_of(nom->begin(), nom->end(), [](unsigned char c) {
    return std::isalnum(c) || c == '-' || c == '/' || c == ':' || c == '_';
  });
  if (!admis)
    return std::unexpected(fmt::format(
        "Le nom d’évènement « {} » n’est pas admis : lettres, chiffres et « - », « / », « : », « _ » seulement.", *nom));
  return nom;
}

// Whether a target reaches the page of "main": a window label, or
// {kind, label} with kind "Any" (every page), "App" (no page), or "AnyLabel",
// "Window", "Webview", "WebviewWindow" with a label.
Resultat<bool> cible_principale(const Json& cible) {
  // A plain text is a label. One other than the main page's is still a valid target, answered with
  // false and not with an error.
  if (cible.is_string()) return cible == PRINCIPALE;
  const Json* genre = membre(cible, "kind");
  if (genre && *genre == "Any") return true;
  if (genre && *genre == "App") return false;
  const Json* label = membre(cible, "label");
  // A labelled kind counts only with a text label. {kind: "Window", label: "x"} gives false, while
  // {kind: "Window"} falls through to the error, as an unknown kind does.
  for (const char* g : {"AnyLabel", "Window", "Webview", "WebviewWindow"})
    if (genre && *genre == g && label && label->is_string()) return *label == PRINCIPALE;
  return std::unexpected(std::string(
      "« target » est attendu (un label, ou {kind, label} de genre Any, AnyLabel, App, Window, Webview ou "
      "WebviewWindow)."));
}

// A missing payload is sent as null, so listeners can't tell it from an explicit null.
Json charge(const Json& arguments) {
  const Json* c = membre(arguments, "payload");
  return c ? *c : Json(nullptr);
}

}  // namespace

void installer_operations_evenements(Application& app) {
  auto ecoutes = std::make_shared<TableEcoutes>();
  app.enregistrer_operation("event|listen", [ecoutes](const Appelant&, const Json& arguments) -> socle::ReponseCommande {
    auto nom = nom_evenement(arguments);
    if (!nom) return std::unexpected(nom.error());
    // An absent or null target is accepted; a malformed one refuses the call before a listener is
    // added.
    if (const Json* cible = membre(arguments, "target"); cible && !cible->is_null())
      if (auto c = cible_principale(*cible); !c) return std::unexpected(c.error());
    return Json(ecoutes->ajouter(*nom));
  });
  app.enregistrer_operation("event|unlisten", [ecoutes](const Appelant&, const Json& arguments) -> socle::ReponseCommande {
    auto nom = nom_evenement(arguments);
    if (!nom) return std::unexpected(nom.error());
    auto id = argument_numero(arguments, "eventId");
    if (!id) return std::unexpected(id.error());
    ecoutes->retirer(*nom, *id);
    return Json(nullptr);
  });
  app.enregistrer_operation("event|emit", [&app](const Appelant&, const Json& arguments) -> socle::ReponseCommande {
    auto nom = nom_evenement(arguments);
    if (!nom) return std::unexpected(nom.error());
    app.emettre(*nom, charge(arguments));
    return Json(nullptr);
  });
  app.enregistrer_operation("event|emit_to", [&app](const Appelant&, const Json& arguments) -> socle::ReponseCommande {
    const Json* cible = membre(arguments, "target");
    // Here the target is required: a missing one is tested as null, which fits no accepted form
    // and gives the usual message.
    auto principale = cible ? cible_principale(*cible) : cible_principale(Json(nullptr));
    if (!principale) return std::unexpected(principale.error());
    auto nom = nom_evenement(arguments);
    if (!nom) return std::unexpected(nom.error());
    // A valid target other than the main page isn't an error: nothing is sent, and the reply is
    // null all the same.
    if (*principale) Interne::emettre_a_la_page(app, *nom, charge(arguments));
    return Json(nullptr);
  });
}

}  // namespace velto::vue
