// The window facility: queries of a window's geometry, state, monitors, cursor
// and theme, and the actions the interface takes on its windows.
#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <limits>

#include "vue/application.hpp"
#include "vue/interne.hpp"

namespace velto::vue {

namespace {

// Answers queries about a window and acts on it through GTK and GDK. Operations on a window go
// through operation_fenetre, which finds the window the call aims at and hands it to a small
// handler; requete wraps those that return a value, action those that reply null. State flags and
// measured geometry come from the GdkWindow, which exists only once the widget is realized, so the
// helpers allow for its absence. Window rectangles are read in GTK's units and passed on with the
// scale factor.
GtkWindow* gtk(Fenetre& f) { return GTK_WINDOW(f.fenetre_gtk()); }
int echelle(Fenetre& f) { return gtk_widget_get_scale_factor(GTK_WIDGET(gtk(f))); }
// Without a GdkWindow the empty value has no bit set, so any state tested through a_etat reads as
// false before the window is realized.
GdkWindowState etat(Fenetre& f) {
  GdkWindow* g = gtk_widget_get_window(GTK_WIDGET(gtk(f)));
  return g ? gdk_window_get_state(g) : GdkWindowState{};
}
bool a_etat(Fenetre& f, GdkWindowState e) { return (etat(f) & e) != 0; }
// One hint answers both is_maximizable and is_minimizable: a window typed as a dialog, for
// instance, gives false to the two.
bool fenetre_normale(Fenetre& f) { return gtk_window_get_type_hint(gtk(f)) == GDK_WINDOW_TYPE_HINT_NORMAL; }

// The client area's rectangle in root coordinates, and the frame's; before the
// window is realized both are where GTK will place it.
GdkRectangle interieur(Fenetre& f) {
  GdkRectangle r{};
  if (GdkWindow* g = gtk_widget_get_window(GTK_WIDGET(gtk(f)))) {
    gdk_window_get_origin(g, &r.x, &r.y);
    r.width = gdk_window_get_width(g);
    r.height = gdk_window_get_height(g);
  } else {
    gtk_window_get_position(gtk(f), &r.x, &r.y);
    gtk_window_get_size(gtk(f), &r.width, &r.height);
  }
  return r;
}
GdkRectangle exterieur(Fenetre& f) {
  GdkWindow* g = gtk_widget_get_window(GTK_WIDGET(gtk(f)));
  // There is no frame to measure yet, so the outer rectangle is the inner one until the window is
  // realized.
  if (!g) return interieur(f);
  GdkRectangle r{};
  gdk_window_get_frame_extents(g, &r);
  return r;
}

// The choice rests on the state last reported by the window system, not on the last request: GTK's
// two calls only ask, and the bit changes once the window manager has acted.
void basculer_maximisation(Fenetre& f) {
  if (a_etat(f, GDK_WINDOW_STATE_MAXIMIZED))
    gtk_window_unmaximize(gtk(f));
  else
    gtk_window_maximize(gtk(f));
}

// "dark" or "light" from GTK's settings; empty without settings.
std::string_view theme() {
  GtkSettings* s = gtk_settings_get_default();
  if (!s) return {};
  gboolean sombre = FALSE;
  gchar* nom = nullptr;
  // g_object_get hands over a copy of the name, which has to be freed here. It can be null, and a
  // std::string can't be built from null.
  g_object_get(s, "gtk-application-prefer-dark-theme", &sombre, "gtk-theme-name", &nom, nullptr);
  std::string n = nom ? nom : "";
  g_free(nom);
  // Lowercasing makes the suffix test ignore case: "Foo-Dark" is dark. Only the end of the name
  // counts, so "Darkly" without the preference is light.
  std::transform(n.begin(), n.end(), n.begin(), [](unsigned char c) { return std::tolower(c); });
  if (sombre || n.ends_with("dark")) return "dark";
  return "light";
}

// Integers and fractions are both accepted; a number written as a text is refused.
Resultat<double> nombre(const Json& args, const char* cle) {
  const Json* v = membre(args, cle);
  if (!v || !v->is_number()) return std::unexpected(fmt::format("« {} » est attendu (un nombre).", cle));
  return v->get<double>();
}

Reponse ecran_au_point(Fenetre& f, const Json& args) {
  auto x = nombre(args, "x");
  if (!x) return std::unexpected(x.error());
  auto y = nombre(args, "y");
  if (!y) return std::unexpected(y.error());
  // Physical pixels to GTK's, kept within what a coordinate can hold.
  auto gtk_px = [e = echelle(f)](double v) {
    // Casting a double outside the range of int is undefined, hence the clamp before the cast. At
    // scale 2, 3001 becomes 1500.5, then 1500, since the cast drops the fraction.
    return static_cast<int>(std::clamp(v / e, double(std::numeric_limits<int>::min()), double(std::numeric_limits<int>::max())));
  };
  GdkDisplay* d = gtk_widget_get_display(GTK_WIDGET(gtk(f)));
  return ecran_json(gdk_display_get_monitor_at_point(d, gtk_px(*x), gtk_px(*y)));
}

Json ecrans(Fenetre& f) {
  GdkDisplay* d = gtk_widget_get_display(GTK_WIDGET(gtk(f)));
  Json r = Json::array();
  for (int i = 0, n = gdk_display_get_n_monitors(d); i < n; ++i) r.push_back(ecran_json(gdk_display_get_monitor(d, i)));
  return r;
}

Json position_curseur(Fenetre& f) {
  GdkDisplay* d = gtk_widget_get_display(GTK_WIDGET(gtk(f)));
  GdkSeat* siege = gdk_display_get_default_seat(d);
  // Without a seat or a pointer the coordinates stay 0, and the reply is the origin rather than an
  // error.
  GdkDevice* pointeur = siege ? gdk_seat_get_pointer(siege) : nullptr;
  int x = 0, y = 0;
  if (pointeur) gdk_device_get_position(pointeur, nullptr, &x, &y);
  return point_json(x, y, echelle(f));
}

// f.fermer() runs only if the close handler returns false. The reply is null either way, so it
// doesn't tell the page whether the window closed, and `f` isn't touched after the closing.
Reponse fermer(Fenetre& f) {
  // The same preventable request as the window manager's close button.
  if (!Interne::sur_fermeture(GTK_WIDGET(gtk(f)), nullptr, &f)) f.fermer();
  return Json(nullptr);
}

Reponse definir_titre(Fenetre& f, const Json& args) {
  const Json* t = membre(args, "title");
  if (!t || !t->is_string()) return std::unexpected(std::string("« title » est attendu (un texte)."));
  // The temporary text lasts until the end of the statement, which is enough because GTK keeps its
  // own copy.
  gtk_window_set_title(gtk(f), t->get<std::string>().c_str());
  return Json(nullptr);
}

using Action = std::function<Reponse(Fenetre&, const Json&)>;

// An operation on the window named by the call, a value query when `f`
// ignores its arguments.
void operation_fenetre(Application& app, std::string_view nom, Action f) {
  // The window is looked up at each call and never stored, so the operation holds no pointer to a
  // window that may have closed. The application is held by reference and must outlive it.
  app.enregistrer_operation(fmt::format("window|{}", nom),
                            [&app, f = std::move(f)](const Appelant& qui, const Json& args) -> Reponse {
                              auto fenetre = fenetre_visee(app, qui, args);
                              if (!fenetre) return std::unexpected(fenetre.error());
                              return f(**fenetre, args);
                            });
}
// The value of `f` is the whole reply, so a query built this way can't report an error; one that
// needs to uses operation_fenetre directly, as monitor_from_point does.
void requete(Application& app, std::string_view nom, std::function<Json(Fenetre&)> f) {
  operation_fenetre(app, nom, [f = std::move(f)](Fenetre& w, const Json&) -> Reponse { return f(w); });
}
// The position and the size of one of a window's rectangles.
void geometrie(Application& app, std::string_view position, std::string_view taille, GdkRectangle (*rect)(Fenetre&)) {
  // Each of the two queries measures the rectangle anew, so a position and a size asked for in
  // turn may belong to different moments if the window changes in between.
  requete(app, position, [rect](Fenetre& f) {
    auto r = rect(f);
    return point_json(r.x, r.y, echelle(f));
  });
  requete(app, taille, [rect](Fenetre& f) {
    auto r = rect(f);
    return taille_json(r.width, r.height, echelle(f));
  });
}
// Null means that the request was made, not that it has taken effect: a state query sent right
// after may still give the old answer.
void action(Application& app, std::string_view nom, std::function<void(Fenetre&)> f) {
  operation_fenetre(app, nom, [f = std::move(f)](Fenetre& w, const Json&) -> Reponse {
    f(w);
    return Json(nullptr);
  });
}

}  // namespace

void installer_operations_fenetres(Application& app) {
  app.enregistrer_operation("window|get_all_windows", [&app](const Appelant&, const Json&) -> Reponse {
    Json r = Json::array();
    for (auto* f : Interne::fenetres(app)) r.push_back(f->label());
    return r;
  });
  requete(app, "scale_factor", [](Fenetre& f) { return Json(static_cast<double>(echelle(f))); });
  geometrie(app, "inner_position", "inner_size", interieur);
  geometrie(app, "outer_position", "outer_size", exterieur);
  requete(app, "is_fullscreen", [](Fenetre& f) { return Json(a_etat(f, GDK_WINDOW_STATE_FULLSCREEN)); });
  requete(app, "is_minimized", [](Fenetre& f) { return Json(a_etat(f, GDK_WINDOW_STATE_ICONIFIED)); });
  requete(app, "is_maximized", [](Fenetre& f) { return Json(a_etat(f, GDK_WINDOW_STATE_MAXIMIZED)); });
  // gboolean is an int, which Json would store as a number; the comparison makes it a real
  // boolean.
  requete(app, "is_focused", [](Fenetre& f) { return Json(gtk_window_is_active(gtk(f)) != FALSE); });
  requete(app, "is_decorated", [](Fenetre& f) { return Json(gtk_window_get_decorated(gtk(f)) != FALSE); });
  requete(app, "is_resizable", [](Fenetre& f) { return Json(gtk_window_get_resizable(gtk(f)) != FALSE); });
  requete(app, "is_maximizable", [](Fenetre& f) { return Json(fenetre_normale(f)); });
  requete(app, "is_minimizable", [](Fenetre& f) { return Json(fenetre_normale(f)); });
  requete(app, "is_closable", [](Fenetre& f) { return Json(gtk_window_get_deletable(gtk(f)) != FALSE); });
  requete(app, "is_visible", [](Fenetre& f) { return Json(f.visible()); });
  requete(app, "is_enabled", [](Fenetre& f) { return Json(gtk_widget_get_sensitive(GTK_WIDGET(gtk(f))) != FALSE); });
  requete(app, "is_always_on_top", [](Fenetre& f) { return Json(a_etat(f, GDK_WINDOW_STATE_ABOVE)); });
  requete(app, "title", [](Fenetre& f) {
    // GTK returns null for a window without a title, and the page gets an empty text.
    const char* t = gtk_window_get_title(gtk(f));
    return Json(t ? t : "");
  });
  requete(app, "current_monitor", [](Fenetre& f) {
    GdkWindow* g = gtk_widget_get_window(GTK_WIDGET(gtk(f)));
    GdkDisplay* d = gtk_widget_get_display(GTK_WIDGET(gtk(f)));
    // Before the window is realized there is nothing to locate, so ecran_json gets null and GDK
    // isn't asked.
    return ecran_json(g ? gdk_display_get_monitor_at_window(d, g) : nullptr);
  });
  requete(app, "primary_monitor", [](Fenetre& f) {
    // GDK may know no primary monitor, as under Wayland; ecran_json then gets null.
    return ecran_json(gdk_display_get_primary_monitor(gtk_widget_get_display(GTK_WIDGET(gtk(f)))));
  });
  operation_fenetre(app, "monitor_from_point", ecran_au_point);
  requete(app, "available_monitors", ecrans);
  requete(app, "cursor_position", position_curseur);
  requete(app, "theme", [](Fenetre&) {
    auto t = theme();
    return t.empty() ? Json(nullptr) : Json(std::string(t));
  });
  for (std::string_view mobile : {"activity_name", "scene_identifier"}) {
    std::string nom = fmt::format("window|{}", mobile);
    // `nom` is copied into the closure because the loop's string is gone by the time the operation
    // is called.
    app.enregistrer_operation(nom, [nom](const Appelant&, const Json&) -> Reponse {
      return std::unexpected(fmt::format("L’opération « {} » n’existe que sur les systèmes mobiles.", nom));
    });
  }

  action(app, "show", [](Fenetre& f) { f.montrer(); });
  action(app, "hide", [](Fenetre& f) { f.cacher(); });
  operation_fenetre(app, "close", [](Fenetre& f, const Json&) { return fermer(f); });
  action(app, "minimize", [](Fenetre& f) { f.minimiser(); });
  action(app, "maximize", [](Fenetre& f) { gtk_window_maximize(gtk(f)); });
  action(app, "unmaximize", [](Fenetre& f) { gtk_window_unmaximize(gtk(f)); });
  action(app, "toggle_maximize", basculer_maximisation);
  action(app, "internal_toggle_maximize", [](Fenetre& f) {
    // Unlike toggle_maximize, this leaves a window that can't be resized as it is.
    if (gtk_window_get_resizable(gtk(f))) basculer_maximisation(f);
  });
  action(app, "set_focus", [](Fenetre& f) { f.focus(); });
  operation_fenetre(app, "set_title", definir_titre);
  action(app, "start_dragging", [](Fenetre& f) { Interne::commencer_deplacement(f); });
}

}  // namespace velto::vue
