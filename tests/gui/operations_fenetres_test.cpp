// The window and web-view operations called through the bridge from the app
// content in "main", read back from GTK.
#include "outils_gui.hpp"
#include "shell/gui/emplacements.hpp"
#include "shell/gui/lancement.hpp"

namespace velto::essais {
namespace {

using namespace std::chrono_literals;

// Calls the window and web-view operations from the page of "main" and checks what they did in GTK
// and GDK, not just what they answered. The helpers read the live window state, and
// OperationsFenetres starts each test with a mapped "main", to which autre can add a second
// window. The window manager answers later than the call returns, so effects are polled while the
// main loop runs. Some tests replace the close hook or the permission rule, which are shared
// beyond the test and have to be put back.
GtkWindow* gtk(vue::Fenetre& f) { return GTK_WINDOW(f.fenetre_gtk()); }
// A widget has no GdkWindow until it is realized. The empty state returned then makes maximisee
// and iconifiee answer false.
GdkWindowState etat(vue::Fenetre& f) {
  GdkWindow* g = gtk_widget_get_window(GTK_WIDGET(gtk(f)));
  return g ? gdk_window_get_state(g) : GdkWindowState{};
}
bool maximisee(vue::Fenetre& f) { return etat(f) & GDK_WINDOW_STATE_MAXIMIZED; }
bool iconifiee(vue::Fenetre& f) { return etat(f) & GDK_WINDOW_STATE_ICONIFIED; }

class OperationsFenetres : public SousLaRegleDesPermissions {
 protected:
  // The window is made visible and waited for until mapped, because the tests use its GdkWindow,
  // position and size at once.
  void SetUp() override {
    auto d = definition("main");
    d.visible = true;
    auto f = app().creer_fenetre(d);
    ASSERT_TRUE(f) << f.error();
    main_ = *f;
    ASSERT_TRUE(charge(*main_));
    ASSERT_TRUE(attendre_en_tournant([&] { return gtk_widget_get_mapped(GTK_WIDGET(gtk(*main_))); }));
  }
  // The close hook is removed first, so that a handler installed by a test takes no part in
  // closing the windows. "autre" is named even though some tests never create it.
  void TearDown() override {
    traces().fenetres = nullptr;
    fermer_tout({"main", "autre"});
  }
  // Decorated, unlike "main", so a query that names this window can be told from one answered for
  // the caller. With visible false it returns without waiting, as no map will come. It returns a
  // value, so it must use EXPECT: the ASSERT macros need a void function.
  vue::Fenetre* autre(bool visible = true) {
    auto d = definition("autre");
    d.visible = visible;
    d.decorations = true;
    auto f = app().creer_fenetre(d);
    EXPECT_TRUE(f) << f.error();
    if (visible) {
      EXPECT_TRUE(attendre_en_tournant([&] { return gtk_widget_get_mapped(GTK_WIDGET(gtk(**f))); }));
    }
    return *f;
  }
  vue::Fenetre* main_ = nullptr;
};

TEST_F(OperationsFenetres, ActionsLuesDansGtk) {
  // Never shown: a window the window manager has mapped can still see its late
  // answers to that map arrive after it is hidden, and they reset the state.
  auto* a = autre(false);
  auto& m = *main_;
  // avant, when given, prepares the window just before the call; apres is the state to be reached,
  // and is evaluated several times, so it must only read.
  struct Cas {
    const char* operation;
    Json args;
    std::function<bool()> apres;
    std::function<void()> avant = nullptr;
  };
  // The order matters: each case starts from the state the previous one left. hide comes before
  // show, the toggles go in pairs that end unmaximized, and set_focus has to bring back the window
  // that minimize has just iconified. The last two "autre" cases rely on the fixed size set by the
  // first.
  const Cas cas[] = {
      {"window|hide", Json::object(), [&] { return !m.visible(); }},
      {"window|show", Json::object(), [&] { return m.visible() && gtk_widget_get_mapped(GTK_WIDGET(gtk(m))); }},
      {"window|maximize", Json::object(), [&] { return maximisee(m); }},
      {"window|unmaximize", Json::object(), [&] { return !maximisee(m); }},
      {"window|toggle_maximize", Json::object(), [&] { return maximisee(m); }},
      {"window|toggle_maximize", Json::object(), [&] { return !maximisee(m); }},
      {"window|internal_toggle_maximize", Json::object(), [&] { return maximisee(m); }},
      {"window|internal_toggle_maximize", Json::object(), [&] { return !maximisee(m); }},
      // A window that cannot be resized is maximized by the plain toggle, but
      // stays as it is from the drag region. It is not shown, so that GTK itself
      // records the state (the window manager maximizes no fixed-size window).
      {"window|toggle_maximize", Json{{"label", "autre"}}, [&] { return maximisee(*a); },
       [&] {
         // Realizing creates the GdkWindow without showing it. Without one, etat would report an
         // empty state and the maximized flag could not be read.
         gtk_widget_realize(GTK_WIDGET(gtk(*a)));
         gtk_window_set_resizable(gtk(*a), FALSE);
       }},
      {"window|toggle_maximize", Json{{"label", "autre"}}, [&] { return !maximisee(*a); }},
      {"window|internal_toggle_maximize", Json{{"label", "autre"}}, [&] { return !maximisee(*a); }},
      {"window|set_title", Json{{"title", "Boîte de réception — VeltoSuite"}},
       [&] { return std::string(gtk_window_get_title(gtk(m))) == "Boîte de réception — VeltoSuite"; }},
      {"window|minimize", Json::object(), [&] { return iconifiee(m); }},
      {"window|set_focus", Json::object(), [&] { return !iconifiee(m) && gtk_window_is_active(gtk(m)); }},
  };
  // The call answers null without proving the effect, so the state is awaited and then read a
  // second time after a pause. The second reading catches a state that was reached and then undone
  // by a late answer.
  for (const auto& c : cas) {
    if (c.avant) c.avant();
    EXPECT_EQ(appeler(m, c.operation, c.args), "null") << c.operation << " " << c.args.dump();
    EXPECT_TRUE(attendre_en_tournant(c.apres)) << c.operation << " " << c.args.dump();
    laisser_tourner(100ms);  // the state holds once the window manager answered
    EXPECT_TRUE(c.apres()) << c.operation << " " << c.args.dump();
  }
  struct Refus {
    const char* operation;
    Json args;
    std::string texte;
  };
  // Without a label the operation applies to the calling window. A label of the wrong type is
  // refused rather than treated as absent, so 1 does not fall back to "main", and an unknown label
  // is named in the error.
  const Refus refus[] = {
      {"window|set_title", Json::object(), "« title » est attendu (un texte)."},
      {"window|set_title", Json{{"title", 3}}, "« title » est attendu (un texte)."},
      {"window|show", Json{{"label", "nulle"}}, "La fenêtre « nulle » n’existe pas."},
      {"window|show", Json{{"label", 1}}, "« label » est attendu (un texte)."},
  };
  for (const auto& r : refus) EXPECT_EQ(appeler(m, r.operation, r.args), erreur(r.texte).dump()) << r.operation;
}

// Builds the expected description of a monitor straight from GDK. A null monitor becomes JSON
// null, which can happen for the primary monitor when the display declares none.
Json ecran(GdkMonitor* e) {
  if (!e) return nullptr;
  GdkRectangle g, t;
  gdk_monitor_get_geometry(e, &g);
  gdk_monitor_get_workarea(e, &t);
  auto rect = [](const GdkRectangle& r) {
    return Json{{"position", {{"x", r.x}, {"y", r.y}}}, {"size", {{"width", r.width}, {"height", r.height}}}};
  };
  const char* modele = gdk_monitor_get_model(e);
  Json r = rect(g);
  // GDK may know no model for a monitor; the name is then null, not an empty text.
  r["name"] = modele ? Json(modele) : Json(nullptr);
  r["workArea"] = rect(t);
  // Fixed, because RequetesSelonGtk refuses to go on unless the window is at scale 1. There GDK's
  // units and device pixels are the same, so positions and sizes need no conversion.
  r["scaleFactor"] = 1.0;
  return r;
}

TEST_F(OperationsFenetres, RequetesSelonGtk) {
  auto& m = *main_;
  auto* w = gtk(m);
  GdkWindow* g = gtk_widget_get_window(GTK_WIDGET(w));
  ASSERT_EQ(gtk_widget_get_scale_factor(GTK_WIDGET(w)), 1) << "the expected values are at scale 1";
  // Move the pointer somewhere known, over the window.
  GdkDisplay* d = gdk_display_get_default();
  GdkDevice* pointeur = gdk_seat_get_pointer(gdk_display_get_default_seat(d));
  int ox = 0, oy = 0;
  // The origin is the top left corner of the content on the screen. It serves both as the expected
  // inner position and as the base for placing the pointer.
  gdk_window_get_origin(g, &ox, &oy);
  gdk_device_warp(pointeur, gdk_display_get_default_screen(d), ox + 7, oy + 9);
  // Waits until the display server has handled the warp; otherwise cursor_position could still
  // read the old place.
  gdk_display_sync(d);
  GdkRectangle cadre;
  // The frame extents include what the window manager draws around the window, hence their use for
  // the outer values, while the inner ones come from the GdkWindow itself.
  gdk_window_get_frame_extents(g, &cadre);
  Json tous = Json::array();
  // Monitors are gathered in GDK's index order, and available_monitors has to list them in that
  // same order for the arrays to be equal.
  for (int i = 0; i < gdk_display_get_n_monitors(d); ++i) tous.push_back(ecran(gdk_display_get_monitor(d, i)));
  ASSERT_FALSE(tous.empty());

  struct Cas {
    const char* operation;
    Json args;
    Json attendu;
  };
  // The expected values are read once, while this table is built, so the window must keep its
  // place and size while the cases run. Json{"main"} is a list of one text, not a text. The web
  // view's position is relative to its window, hence 0, 0 wherever the window stands. A point with
  // only "y" is refused for its missing "x".
  const Cas cas[] = {
      {"window|get_all_windows", Json::object(), Json{"main"}},
      {"window|scale_factor", Json::object(), 1.0},
      {"window|inner_position", Json::object(), Json{{"x", ox}, {"y", oy}}},
      {"window|inner_size", Json::object(), Json{{"width", gdk_window_get_width(g)}, {"height", gdk_window_get_height(g)}}},
      {"window|outer_position", Json::object(), Json{{"x", cadre.x}, {"y", cadre.y}}},
      {"window|outer_size", Json::object(), Json{{"width", cadre.width}, {"height", cadre.height}}},
      {"window|is_fullscreen", Json::object(), false},
      {"window|is_minimized", Json::object(), false},
      {"window|is_maximized", Json::object(), false},
      {"window|is_focused", Json::object(), gtk_window_is_active(w) != FALSE},
      {"window|is_decorated", Json::object(), false},
      {"window|is_resizable", Json::object(), true},
      {"window|is_maximizable", Json::object(), true},
      {"window|is_minimizable", Json::object(), true},
      {"window|is_closable", Json::object(), true},
      {"window|is_visible", Json::object(), true},
      {"window|is_enabled", Json::object(), true},
      {"window|is_always_on_top", Json::object(), false},
      {"window|title", Json::object(), "VeltoSuite"},
      {"window|current_monitor", Json::object(), ecran(gdk_display_get_monitor_at_window(d, g))},
      {"window|primary_monitor", Json::object(), ecran(gdk_display_get_primary_monitor(d))},
      {"window|monitor_from_point", Json{{"x", 1}, {"y", 1}}, ecran(gdk_display_get_monitor_at_point(d, 1, 1))},
      {"window|available_monitors", Json::object(), tous},
      {"window|cursor_position", Json::object(), Json{{"x", ox + 7}, {"y", oy + 9}}},
      {"window|monitor_from_point", Json{{"y", 1}}, erreur("« x » est attendu (un nombre).")},
      {"window|activity_name", Json::object(),
       erreur("L’opération « window|activity_name » n’existe que sur les systèmes mobiles.")},
      {"window|scene_identifier", Json::object(),
       erreur("L’opération « window|scene_identifier » n’existe que sur les systèmes mobiles.")},
      {"window|title", Json{{"label", "nulle"}}, erreur("La fenêtre « nulle » n’existe pas.")},
      {"webview|get_all_webviews", Json::object(), Json::array({{{"label", "main"}, {"windowLabel", "main"}}})},
      {"webview|webview_position", Json::object(), Json{{"x", 0}, {"y", 0}}},
      {"webview|webview_size", Json::object(),
       Json{{"width", gtk_widget_get_allocated_width(GTK_WIDGET(m.vue_web()))},
            {"height", gtk_widget_get_allocated_height(GTK_WIDGET(m.vue_web()))}}},
      {"webview|webview_size", Json{{"label", "nulle"}}, erreur("La fenêtre « nulle » n’existe pas.")},
  };
  for (const auto& c : cas) EXPECT_EQ(appeler_json(m, c.operation, c.args), Valeur::parse(c.attendu.dump())) << c.operation << " " << c.args.dump();

  // The theme depends on the desktop running the tests, so only the two possible answers are
  // checked.
  auto t = appeler_json(m, "window|theme");
  EXPECT_TRUE(t == "light" || t == "dark") << t;

  // A second window is listed, and answers for itself when named.
  autre();
  // "main" comes first although "autre" precedes it alphabetically: the list is not sorted by
  // label.
  EXPECT_EQ(appeler(m, "window|get_all_windows"), R"(["main","autre"])");
  EXPECT_EQ(appeler_json(m, "window|is_decorated", {{"label", "autre"}}), true);
}

// The inspector needs WebKit's developer extras, which must be off until the operation is first
// called. The same operation opens the tools and then closes them.
TEST_F(OperationsFenetres, OutilsDeDeveloppementSurDemandeSeulement) {
  auto& m = *main_;
  auto* v = WEBKIT_WEB_VIEW(m.vue_web());
  EXPECT_FALSE(webkit_settings_get_enable_developer_extras(webkit_web_view_get_settings(v)));
  // The inspector object can be fetched before the tools open. It has a web view of its own only
  // while they are shown, so a null view means closed.
  auto* inspecteur = webkit_web_view_get_inspector(v);
  EXPECT_EQ(appeler(m, "webview|internal_toggle_devtools"), "null");
  // Read without waiting: the setting has to be on by the time the call answers, whereas the
  // inspector's view may appear later.
  EXPECT_TRUE(webkit_settings_get_enable_developer_extras(webkit_web_view_get_settings(v)));
  EXPECT_TRUE(attendre_en_tournant([&] { return webkit_web_inspector_get_web_view(inspecteur) != nullptr; }));
  EXPECT_EQ(appeler(m, "webview|internal_toggle_devtools"), "null");
  EXPECT_TRUE(attendre_en_tournant([&] { return webkit_web_inspector_get_web_view(inspecteur) == nullptr; }));
}

TEST_F(OperationsFenetres, FermetureParLaDemandeDuShell) {
  autre();
  // Drops what was recorded while the windows were being created, so that only the events of the
  // two closes are examined.
  traces().evenements.clear();
  // Puts the shell's real close handler behind the hook, since it is that handler which decides
  // whether a window may go.
  traces().fenetres = shell::handle_close_requested;
  // "main" without a tray: the shell prevents the close and minimizes it.
  EXPECT_EQ(appeler(*main_, "window|close"), "null");
  EXPECT_TRUE(attendre_en_tournant([&] { return iconifiee(*main_); }));
  // The same pointer must come back: the window was kept, not closed and created again.
  EXPECT_EQ(app().fenetre("main"), main_);
  // Another window: nobody prevents it, it goes.
  EXPECT_EQ(appeler(*main_, "window|close", {{"label", "autre"}}), "null");
  EXPECT_TRUE(attendre_en_tournant([] { return app().fenetre("autre") == nullptr; }));
  using G = vue::GenreEvenementFenetre;
  // Other window events arrive in between, such as those of minimizing, so only close requests are
  // kept. The exact comparison also fails if one close asks twice.
  std::vector<std::pair<std::string, G>> demandes;
  for (const auto& e : traces().evenements)
    if (e.second == G::DemandeFermeture) demandes.push_back(e);
  EXPECT_EQ(demandes, (std::vector<std::pair<std::string, G>>{{"main", G::DemandeFermeture}, {"autre", G::DemandeFermeture}}));
}

// Which presses of the page the drag region turns into window operations,
// and whether it keeps them from the page (text selection).
TEST_F(OperationsFenetres, RegionDeDeplacementHorsDesElementsInteractifs) {
  auto& m = *main_;
  std::vector<std::string> appels;
  // Records the name of each operation the page asks for, then hands the decision to the shell's
  // usual rule, so the operations still run as they normally would.
  app().definir_permissions([&](const vue::Appelant& a, std::string_view op, const Json& args) {
    appels.emplace_back(op);
    return shell::permission_operation(a, op, args);
  });
  // Each excluded kind of element sits inside the region, so being within it is not enough to
  // drag. "sous" is a plain element whose parent carries data-no-drag, which shows that ancestors
  // count, and "dehors" lies outside the region.
  ASSERT_TRUE(js(m, R"(document.body.insertAdjacentHTML("beforeend",
    `<header id="region" data-drag-region><span id="texte">VeltoSuite</span><button id="bouton">b</button>
       <span data-no-drag><i id="sous">x</i></span><a id="lien" href="#">l</a><label id="etiquette">e</label>
       <div id="edition" contenteditable>e</div><span role="button" id="role">r</span></header>
     <p id="dehors">du texte</p>`); return true;)").ok);
  // detail is the click count of the DOM event, and bouton its button number: 0 for the main
  // button, 2 for the secondary one.
  struct Cas {
    const char* cible;
    int detail, bouton;
    const char* operation;  // nullptr: none
  };
  // On the same text, one click starts a move, a second toggles the maximized state and a third
  // does nothing. The secondary button does nothing either.
  const Cas cas[] = {
      {"texte", 1, 0, "window|start_dragging"},
      {"region", 1, 0, "window|start_dragging"},
      {"texte", 2, 0, "window|internal_toggle_maximize"},
      {"texte", 3, 0, nullptr},
      {"texte", 1, 2, nullptr},
      {"bouton", 1, 0, nullptr},
      {"sous", 1, 0, nullptr},
      {"lien", 2, 0, nullptr},
      {"etiquette", 1, 0, nullptr},
      {"edition", 1, 0, nullptr},
      {"role", 1, 0, nullptr},
      {"dehors", 1, 0, nullptr},
  };
  for (const auto& c : cas) {
    appels.clear();
    // dispatchEvent returns false when a handler called preventDefault, which works only because
    // the event is cancelable. The negation makes "true" mean that the press was kept from the
    // page.
    auto r = js(m, fmt::format(R"(return !document.getElementById("{}").dispatchEvent(
      new MouseEvent("mousedown", {{bubbles: true, cancelable: true, detail: {}, button: {}}}));)",
                               c.cible, c.detail, c.bouton));
    // The expected call comes when it comes; then a while for one too many.
    if (c.operation) attendre_en_tournant([&] { return !appels.empty(); });
    laisser_tourner(200ms);
    // Stays empty for a case without an operation, so a single unexpected call is enough to fail
    // it.
    std::vector<std::string> attendus;
    if (c.operation) attendus.emplace_back(c.operation);
    EXPECT_EQ(appels, attendus) << c.cible << " " << c.detail << " " << c.bouton;
    // Only the region's own presses are kept from the page.
    EXPECT_EQ(r.texte, c.operation ? "true" : "false") << c.cible << " " << c.detail << " " << c.bouton;
  }
  // The recording rule refers to the local appels, so it must be replaced before this test
  // returns.
  app().definir_permissions(shell::permission_operation);
}

// The press is on the view, but its button went up before the call: no move
// starts, so the window manager holds no grab of the pointer.
TEST_F(OperationsFenetres, DeplacementSansBoutonTenuNeFaitRien) {
  auto& m = *main_;
  GtkWidget* vue = GTK_WIDGET(m.vue_web());
  GdkWindow* g = gtk_widget_get_window(vue);
  GdkDisplay* d = gdk_display_get_default();
  GdkDevice* pointeur = gdk_seat_get_pointer(gdk_display_get_default_seat(d));
  int ox = 0, oy = 0;
  gdk_window_get_origin(g, &ox, &oy);
  // A press followed by its release reproduces a click that has ended by the time the page's
  // request arrives.
  for (GdkEventType genre : {GDK_BUTTON_PRESS, GDK_BUTTON_RELEASE}) {
    GdkEvent* e = gdk_event_new(genre);
    // The event owns a reference to its window and gdk_event_free gives it back, so one has to be
    // taken here.
    e->button.window = GDK_WINDOW(g_object_ref(g));
    e->button.button = 1;
    e->button.x = e->button.y = 10;
    // Root coordinates are the view's origin plus the local 10, so that both pairs describe the
    // same point.
    e->button.x_root = ox + 10;
    e->button.y_root = oy + 10;
    e->button.time = GDK_CURRENT_TIME;
    // An event built by hand carries no device, so the pointer is attached explicitly.
    gdk_event_set_device(e, pointeur);
    gboolean traite = FALSE;
    // The signal is emitted directly on the view, so its handlers see a click although no real
    // button was ever down. It returns a boolean, which needs the last argument as its storage.
    g_signal_emit_by_name(vue, genre == GDK_BUTTON_PRESS ? "button-press-event" : "button-release-event", e, &traite);
    gdk_event_free(e);
  }
  GdkRectangle avant;
  gdk_window_get_frame_extents(gtk_widget_get_window(GTK_WIDGET(gtk(m))), &avant);
  // The answer is null even though nothing moves: a drag that comes too late is not an error for
  // the page.
  EXPECT_EQ(appeler(m, "window|start_dragging"), "null");
  // Leaves time for a move to begin if one had been requested; checking at once would prove
  // nothing.
  laisser_tourner(300ms);
  GdkSeat* siege = gdk_display_get_default_seat(d);
  // While a window manager moves a window it holds the pointer, and another client's grab is
  // refused. Success here therefore shows that no move is in progress.
  EXPECT_EQ(gdk_seat_grab(siege, gtk_widget_get_window(GTK_WIDGET(gtk(m))), GDK_SEAT_CAPABILITY_ALL_POINTING, FALSE,
                          nullptr, nullptr, nullptr, nullptr),
            GDK_GRAB_SUCCESS)
      << "a move is under way";
  // Releases the pointer, which would otherwise stay reserved for this window.
  gdk_seat_ungrab(siege);
  GdkRectangle apres;
  gdk_window_get_frame_extents(gtk_widget_get_window(GTK_WIDGET(gtk(m))), &apres);
  EXPECT_EQ(std::make_pair(apres.x, apres.y), std::make_pair(avant.x, avant.y));
}

}  // namespace
}  // namespace velto::essais
