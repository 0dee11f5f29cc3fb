// The web-view facility: the views, where they sit in their windows, their
// size, and their developer tools. Each window holds one view, labelled as
// its window.
#include <fmt/format.h>

#include "vue/application.hpp"
#include "vue/interne.hpp"

namespace velto::vue {

namespace {

// Registers the "webview" operations. Those that act on one view go through operation_vue, which
// resolves the target window and then hands it to a small function that answers in JSON. Position
// and size are read live from the GTK widget and sent with its scale factor. The developer tools
// toggle on a flag stored on the inspector object itself, which the "closed" signal clears.
GtkWidget* vue(Fenetre& f) { return GTK_WIDGET(f.vue_web()); }

constexpr const char* INSPECTEUR_OUVERT = "velto-inspecteur-ouvert";

void sur_inspecteur_ferme(WebKitWebInspector* i, gpointer) { g_object_set_data(G_OBJECT(i), INSPECTEUR_OUVERT, nullptr); }

void basculer_outils(Fenetre& f) {
  WebKitWebView* v = WEBKIT_WEB_VIEW(vue(f));
  WebKitWebInspector* inspecteur = webkit_web_view_get_inspector(v);
  // Nothing clears the flag on this path: closing emits "closed", whose handler does it.
  if (g_object_get_data(G_OBJECT(inspecteur), INSPECTEUR_OUVERT)) {
    webkit_web_inspector_close(inspecteur);
    return;
  }
  // WebKit leaves developer extras off by default, and the inspector is unavailable without them,
  // so this precedes the show.
  webkit_settings_set_enable_developer_extras(webkit_web_view_get_settings(v), TRUE);
  // Looked up by function, so reopening the tools many times still leaves a single handler on the
  // inspector.
  if (!g_signal_handler_find(inspecteur, G_SIGNAL_MATCH_FUNC, 0, 0, nullptr,
                             reinterpret_cast<gpointer>(sur_inspecteur_ferme), nullptr))
    g_signal_connect(inspecteur, "closed", G_CALLBACK(sur_inspecteur_ferme), nullptr);
  g_object_set_data(G_OBJECT(inspecteur), INSPECTEUR_OUVERT, GINT_TO_POINTER(1));
  webkit_web_inspector_show(inspecteur);
}

// Captures app by reference: it must outlive the registered operation.
void operation_vue(Application& app, std::string_view nom, std::function<Json(Fenetre&)> f) {
  app.enregistrer_operation(fmt::format("webview|{}", nom),
                            [&app, f = std::move(f)](const Appelant& qui, const Json& args) -> Reponse {
                              auto fenetre = fenetre_visee(app, qui, args);
                              if (!fenetre) return std::unexpected(fenetre.error());
                              return f(**fenetre);
                            });
}

}  // namespace

void installer_operations_vues(Application& app) {
  app.enregistrer_operation("webview|get_all_webviews", [&app](const Appelant&, const Json&) -> Reponse {
    Json r = Json::array();
    for (auto* f : Interne::fenetres(app))
      if (f->vue_web()) r.push_back(Json{{"label", f->label()}, {"windowLabel", f->label()}});
    return r;
  });
  operation_vue(app, "webview_position", [](Fenetre& f) {
    int x = 0, y = 0;
    GtkWidget* v = vue(f);
    // Maps the view's own corner (0, 0) into its toplevel: a view 30 units below the top gives (0,
    // 30).
    gtk_widget_translate_coordinates(v, gtk_widget_get_toplevel(v), 0, 0, &x, &y);
    int e = gtk_widget_get_scale_factor(v);
    return point_json(x, y, e);
  });
  operation_vue(app, "webview_size", [](Fenetre& f) {
    GtkWidget* v = vue(f);
    int e = gtk_widget_get_scale_factor(v);
    return taille_json(gtk_widget_get_allocated_width(v), gtk_widget_get_allocated_height(v), e);
  });
  operation_vue(app, "internal_toggle_devtools", [](Fenetre& f) {
    basculer_outils(f);
    return Json(nullptr);
  });
}

}  // namespace velto::vue
