// Windows of web content: building them, their signals (close, focus, drops,
// navigation), and what the shell may do to them.
#include "vue/application.hpp"
#include "vue/interne.hpp"

#include <algorithm>
#include <utility>

#include "commun/crypto.hpp"
#include "commun/texte.hpp"
#include "vue/donnees_moteur.hpp"
#include "vue/menu_contextuel.hpp"
#include "vue/pont_js.hpp"
#include "vue/region_glisser_js.hpp"

namespace velto::vue {

std::vector<std::string> chemins_depuis_liste_uri(std::string_view liste) {
  std::vector<std::string> r;
  for (auto ligne : decouper(liste, '\n')) {
    while (!ligne.empty() && (ligne.back() == '\r' || ligne.back() == ' ')) ligne.remove_suffix(1);
    // The format allows comment lines that start with '#', and the final line break leaves an
    // empty piece.
    if (ligne.empty() || ligne.front() == '#') continue;
    std::string uri(ligne);
    // Decodes the percent escapes and returns null for anything but a local file URI, so web
    // addresses in the list are dropped without an error.
    gchar* chemin = g_filename_from_uri(uri.c_str(), nullptr, nullptr);
    if (chemin) r.emplace_back(chemin);
    g_free(chemin);
  }
  return r;
}

// Returning TRUE stops GTK's default answer to the close button, which is to destroy the window.
// Without a handler, or when it leaves `empeche` unset, the window is destroyed and
// sur_destruction runs.
gboolean Interne::sur_fermeture(GtkWidget*, GdkEvent*, gpointer p) {
  auto* f = static_cast<Fenetre*>(p);
  EvenementFenetre e{GenreEvenementFenetre::DemandeFermeture, {}};
  if (g_application && g_application->fenetres_gestionnaire_) g_application->fenetres_gestionnaire_(*f, e);
  return e.empeche ? TRUE : FALSE;
}

gboolean Interne::sur_focus(GtkWidget*, GdkEvent*, gpointer p) {
  auto* f = static_cast<Fenetre*>(p);
  EvenementFenetre e{GenreEvenementFenetre::Focus, {}};
  if (g_application && g_application->fenetres_gestionnaire_) g_application->fenetres_gestionnaire_(*f, e);
  return FALSE;
}

// Both widget pointers are cleared before anyone is told, so the lookups by label, which skip
// objects without a window, no longer find this one. The object itself stays readable for the
// Detruite handler.
void Interne::sur_destruction(GtkWidget*, gpointer p) {
  auto* f = static_cast<Fenetre*>(p);
  f->fenetre_ = nullptr;
  f->vue_ = nullptr;
  if (f->appui_) gdk_event_free(static_cast<GdkEvent*>(f->appui_));
  f->appui_ = nullptr;
  auto* app = g_application;
  if (!app) return;
  fenetre_detruite(*f);
  EvenementFenetre e{GenreEvenementFenetre::Detruite, {}};
  if (app->fenetres_gestionnaire_) app->fenetres_gestionnaire_(*f, e);
  // The object goes on the next turn of the loop: signal handlers may still hold it.
  g_idle_add_full(G_PRIORITY_DEFAULT_IDLE, executer_travail, new Travail{[f] {
    auto* a = g_application;
    if (!a) return;
    // Matched by object and not by label, because a new window may already have taken the same
    // label by the time this runs.
    std::erase_if(a->fenetres_, [f](const std::unique_ptr<Fenetre>& x) { return x.get() == f; });
  }}, liberer_travail);
}

bool Interne::liste_uri(GdkDragContext* ctx) {
  GdkAtom cible = gdk_atom_intern_static_string("text/uri-list");
  for (GList* l = gdk_drag_context_list_targets(ctx); l; l = l->next)
    if (GDK_POINTER_TO_ATOM(l->data) == cible) return true;
  return false;
}

// A drag that carries addresses from another program; drags inside the page
// stay the page's.
static bool glisser_exterieur(GdkDragContext* ctx) {
  // GTK knows the source widget only for drags begun in this process, so null means another
  // program.
  return gtk_drag_get_source_widget(ctx) == nullptr && Interne::liste_uri(ctx);
}

static GdkAtom atome_liste_uri() { return gdk_atom_intern_static_string("text/uri-list"); }

// The pointer in the view, read from the screen: the coordinates of the drag
// signals count from wherever GTK last placed the toplevel, which under a
// reparenting window manager may be its frame.
static void position_dans_la_vue(GtkWidget* w, GdkDragContext* ctx, int& x, int& y) {
  GdkDevice* pointeur = gdk_drag_context_get_device(ctx);
  GdkWindow* fenetre = gtk_widget_get_window(w);
  // Without a device or a realized view the caller's coordinates keep their last values.
  if (!pointeur || !fenetre) return;
  gint px = 0, py = 0, ox = 0, oy = 0;
  gdk_device_get_position(pointeur, nullptr, &px, &py);
  gdk_window_get_origin(fenetre, &ox, &oy);
  // Screen position less the view's origin: a pointer at 500 over a view that starts at 420 gives
  // 80.
  x = px - ox;
  y = py - oy;
}

// An object payload gets the drag's last position, in physical pixels of the view.
void Interne::annoncer_glisser(Fenetre& f, const char* evenement, Json charge) {
  // Only the main window showing the application's own content hears drag events; for other
  // windows the call does nothing.
  if (!g_application || f.label_ != PRINCIPALE || !f.contenu_application_) return;
  if (charge.is_object()) {
    // GTK counts in logical pixels: a position of (40, 25) at scale 2 is sent as (80, 50). A null
    // payload, as for a leave, is sent unchanged.
    int echelle = f.vue_ ? gtk_widget_get_scale_factor(GTK_WIDGET(f.vue_)) : 1;
    charge["position"] = point_json(f.glisser_x_, f.glisser_y_, echelle);
  }
  g_application->emettre(evenement, charge);
}

// Dropped files go to the window-event handler, then to the page; the view
// never loads them.
gboolean Interne::sur_depot(GtkWidget* w, GdkDragContext* ctx, gint, gint, guint temps, gpointer p) {
  // Starts the drop but does not finish it: the paths come later in sur_donnees_deposees, which
  // must call gtk_drag_finish. Returning TRUE claims the drop; FALSE leaves an inner drag, or one
  // without addresses, to the view.
  auto* f = static_cast<Fenetre*>(p);
  if (!glisser_exterieur(ctx)) return FALSE;
  f->depot_en_cours_ = true;
  // Cancels the leave that sur_sortie_depot may have queued just before, since that one compares
  // this counter.
  f->depots_++;
  // Counted before the request goes out, so that its answer is recognised as ours however soon it
  // comes.
  f->reponses_attendues_++;
  position_dans_la_vue(w, ctx, f->glisser_x_, f->glisser_y_);
  gtk_drag_get_data(w, ctx, atome_liste_uri(), temps);
  return TRUE;
}

// Receives the answers to the requests of sur_survol and sur_depot. Both may still be pending at a
// drop: the first answer takes the count from 2 to 1 and completes the drop, the second takes it
// to 0 and, finding no pass and no drop in progress, announces nothing.
void Interne::sur_donnees_deposees(GtkWidget* w, GdkDragContext* ctx, gint, gint, GtkSelectionData* donnees, guint,
                                 guint temps, gpointer p) {
  auto* f = static_cast<Fenetre*>(p);
  bool adresses = gtk_selection_data_get_target(donnees) == atome_liste_uri();
  std::string liste;
  if (const guchar* d = gtk_selection_data_get_data(donnees)) {
    gint n = gtk_selection_data_get_length(donnees);
    // The length is negative when the source gave no data; the list then stays empty and the drop
    // still completes, with no paths.
    if (n > 0) liste.assign(reinterpret_cast<const char*>(d), static_cast<std::size_t>(n));
  }
  // Our requests are answered first, in the order asked (the view asks after
  // us); any of them carries the same paths. The view gets only its own.
  if (!adresses || f->reponses_attendues_ == 0) return;
  f->reponses_attendues_--;
  // Keeps the view's own handler from receiving an answer it did not ask for.
  g_signal_stop_emission_by_name(w, "drag-data-received");
  auto chemins = chemins_depuis_liste_uri(liste);
  // The enter is told once per pass, and only while the drag is still over the view or has been
  // dropped. An answer that comes after the drag has left is swallowed.
  if (!f->survol_annonce_ && (f->survol_demande_ || f->depot_en_cours_)) {
    f->survol_annonce_ = true;
    annoncer_glisser(*f, "velto://drag-enter", Json{{"paths", chemins}});
  }
  // An answer to the motion's request ends here; what follows belongs to a drop.
  if (!f->depot_en_cours_) return;
  f->depot_en_cours_ = false;
  f->survol_annonce_ = false;
  // Success, without asking the source to delete its data: dropped files are not moved. The source
  // waits for this call to end the drag.
  gtk_drag_finish(ctx, TRUE, FALSE, temps);
  EvenementFenetre e{GenreEvenementFenetre::Depot, chemins};
  if (g_application && g_application->fenetres_gestionnaire_) g_application->fenetres_gestionnaire_(*f, e);
  annoncer_glisser(*f, "velto://drag-drop", Json{{"paths", chemins}});
}

// The first motion of a pass over the view asks for the paths (the page is
// told it entered when they come); later ones tell the page the position.
gboolean Interne::sur_survol(GtkWidget* w, GdkDragContext* ctx, gint, gint, guint temps, gpointer p) {
  // The window handler gets DepotSurvol on every motion, whatever the drag carries; the events for
  // the page are limited to addresses from another program. FALSE lets the view go on with its own
  // treatment of the motion.
  auto* f = static_cast<Fenetre*>(p);
  EvenementFenetre e{GenreEvenementFenetre::DepotSurvol, {}};
  if (g_application && g_application->fenetres_gestionnaire_) g_application->fenetres_gestionnaire_(*f, e);
  if (!glisser_exterieur(ctx)) return FALSE;
  position_dans_la_vue(w, ctx, f->glisser_x_, f->glisser_y_);
  // `survol_demande_` marks the current pass and is reset by sur_sortie_depot, so the paths are
  // asked for once per pass and not at each motion.
  if (!f->survol_demande_) {
    f->survol_demande_ = true;
    f->survol_annonce_ = false;
    f->reponses_attendues_++;
    gtk_drag_get_data(w, ctx, atome_liste_uri(), temps);
  } else if (f->survol_annonce_) {
    // Held back until the enter has been announced, so the page never gets a position for a drag
    // it has not heard of.
    annoncer_glisser(*f, "velto://drag-over", Json::object());
  }
  return FALSE;
}

// GTK also leaves the view just before a drop: the page is told of a leave
// only when no drop followed it, and the enter it was told of stays for that
// drop until the next pass over the view.
void Interne::sur_sortie_depot(GtkWidget*, GdkDragContext*, guint, gpointer p) {
  auto* f = static_cast<Fenetre*>(p);
  // The next motion will count as a new pass and ask for the paths again.
  f->survol_demande_ = false;
  if (f->survol_annonce_) {
    // The idle call lets a drop that follows at once go first: if `depots_` was 3 here and the
    // drop made it 4, the leave is not sent. It carries the label rather than the pointer because
    // the window may be gone by then.
    g_idle_add_full(G_PRIORITY_DEFAULT_IDLE, executer_travail, new Travail{[label = f->label_, depots = f->depots_] {
      Fenetre* g = g_application ? g_application->fenetre(label) : nullptr;
      if (g && g->depots_ == depots) annoncer_glisser(*g, "velto://drag-leave", Json(nullptr));
    }}, liberer_travail);
  }
  if (f->depot_en_cours_) return;
  EvenementFenetre e{GenreEvenementFenetre::DepotAbandonne, {}};
  if (g_application && g_application->fenetres_gestionnaire_) g_application->fenetres_gestionnaire_(*f, e);
}

gboolean Interne::sur_appui(GtkWidget*, GdkEvent* e, gpointer p) {
  auto* f = static_cast<Fenetre*>(p);
  // Double and triple clicks arrive as other event types and are not kept; neither are the other
  // buttons.
  if (e->type != GDK_BUTTON_PRESS || e->button.button != GDK_BUTTON_PRIMARY) return FALSE;
  if (f->appui_) gdk_event_free(static_cast<GdkEvent*>(f->appui_));
  // GTK's event lives only as long as the handler, hence the copy. `appui_` owns it, and it is
  // freed by the next press, by the start of a move, or by the window's destruction. FALSE lets
  // the page receive the click too.
  f->appui_ = gdk_event_copy(e);
  return FALSE;
}

// Needs a press kept by sur_appui, and a realized window. It asks the device for its present state
// instead of relying on the press, which may be long over.
bool Interne::commencer_deplacement(Fenetre& f) {
  auto* appui = static_cast<GdkEvent*>(f.appui_);
  if (!appui || !f.fenetre_) return false;
  GdkWindow* g = gtk_widget_get_window(GTK_WIDGET(f.fenetre_));
  GdkDevice* pointeur = gdk_event_get_device(appui);
  if (!g || !pointeur) return false;
  GdkModifierType masque{};
  gdk_device_get_state(pointeur, g, nullptr, &masque);
  // A click already released: moving now would follow a pointer nobody holds.
  if (!(masque & GDK_BUTTON1_MASK)) return false;
  const GdkEventButton& b = appui->button;
  // The move starts from the press's own root position and time, not from where the pointer is
  // now, so the window keeps its place under the point that was grabbed.
  gtk_window_begin_move_drag(GTK_WINDOW(f.fenetre_), static_cast<gint>(b.button), static_cast<gint>(b.x_root),
                             static_cast<gint>(b.y_root), b.time);
  // A press serves for one move: another call returns false until the button is pressed again.
  gdk_event_free(appui);
  f.appui_ = nullptr;
  return true;
}

Resultat<Fenetre*> fenetre_visee(Application& app, const Appelant& qui, const Json& args) {
  std::string label = qui.fenetre;
  // A null label counts as an absent one. Any other value that is not text is an error, and does
  // not fall back to the calling window.
  if (const Json* l = membre(args, "label"); l && !l->is_null()) {
    if (!l->is_string()) return std::unexpected(std::string("« label » est attendu (un texte)."));
    label = l->get<std::string>();
  }
  Fenetre* f = app.fenetre(label);
  if (!f) return std::unexpected(fmt::format("La fenêtre « {} » n’existe pas.", label));
  return f;
}

// Leaves out the objects whose window is destroyed and which only wait to be erased. The pointers
// are borrowed: keep them no longer than the current turn of the loop.
std::vector<Fenetre*> Interne::fenetres(Application& app) {
  std::vector<Fenetre*> r;
  for (auto& f : app.fenetres_)
    if (f->fenetre_) r.push_back(f.get());
  return r;
}

// An exact comparison: "about:blank" with a fragment or a query does not match.
bool Interne::adresse_annexe(const std::string& a) { return a == "about:blank" || a == "about:srcdoc"; }

// Gives an empty string when the action, its request or its address is missing, so the callers
// need no null checks.
static std::string adresse_action(WebKitNavigationAction* action) {
  WebKitURIRequest* r = action ? webkit_navigation_action_get_request(action) : nullptr;
  const char* u = r ? webkit_uri_request_get_uri(r) : nullptr;
  return u ? u : "";
}

// FALSE leaves the decision to WebKit, TRUE says it was taken here. Other kinds of decision, such
// as those on responses, are left to WebKit.
gboolean Interne::sur_decision(WebKitWebView*, WebKitPolicyDecision* d, WebKitPolicyDecisionType type, gpointer p) {
  auto* f = static_cast<Fenetre*>(p);
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
    return FALSE;
  auto* action = webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(d));
  std::string adresse = adresse_action(action);
  // A redirect is the server's doing, whatever started the load.
  bool geste = action && webkit_navigation_action_is_user_gesture(action) && !webkit_navigation_action_is_redirect(action);
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    // A new window is refused in both cases; remote content's policy is told the address, and may
    // act on it, while a request from the application's content is dropped.
    if (!f->contenu_application_ && f->nouvelle_fenetre_) f->nouvelle_fenetre_(adresse, geste);
    webkit_policy_decision_ignore(d);
    return TRUE;
  }
  // The application's content stays on its own addresses and the two auxiliary ones. Remote
  // content follows its policy, and without one may go anywhere.
  bool admise;
  if (f->contenu_application_)
    admise = adresse_application(adresse) || adresse_annexe(adresse);
  else
    admise = !f->politique_ || f->politique_(adresse, geste);
  if (admise) return FALSE;
  // The refusal has to go with the TRUE below: a decision reported as handled must have been
  // settled.
  webkit_policy_decision_ignore(d);
  return TRUE;
}

GtkWidget* Interne::sur_creation(WebKitWebView*, WebKitNavigationAction* action, gpointer p) {
  auto* f = static_cast<Fenetre*>(p);
  if (!f->contenu_application_ && f->nouvelle_fenetre_)
    f->nouvelle_fenetre_(adresse_action(action), action && webkit_navigation_action_is_user_gesture(action));
  // Null tells WebKit that no view was made, so the page's request opens nothing.
  return nullptr;
}

WebKitWebContext* Interne::contexte_web(Application& app, const std::filesystem::path& dossier) {
  // A reference to the map's slot, created null the first time, so that the assignment below fills
  // it. The key is the path as written: callers must spell a folder the same way to share its
  // context.
  auto& ctx = app.contextes_web_[dossier.string()];
  if (ctx) return static_cast<WebKitWebContext*>(ctx);
  WebKitWebsiteDataManager* dm = gestionnaire_donnees_web(dossier, dossier / "cache", true);
  ctx = webkit_web_context_new_with_website_data_manager(dm);
  // The context holds its own reference to the manager. The context's first reference stays with
  // the map until oublier_donnees_web takes it.
  g_object_unref(dm);
  return static_cast<WebKitWebContext*>(ctx);
}

void Interne::realiser_fenetres_cachees(Application& app) {
  g_idle_add_full(G_PRIORITY_LOW, executer_travail, new Travail{[&app] {
    // The list is made when the idle call runs, so windows closed meanwhile are not in it. `app`
    // is captured by reference and must still exist then.
    for (Fenetre* f : fenetres(app)) {
      GtkWidget* w = GTK_WIDGET(f->fenetre_);
      if (!gtk_widget_get_visible(w) && !gtk_widget_get_realized(w)) gtk_widget_realize(w);
    }
  }}, liberer_travail);
}

void Interne::appliquer_icone(const configuration::Contexte& c) {
  const auto& i = c.icone;
  // The pixels must fill the size exactly, four bytes each: 32 by 32 needs 4096 bytes. Widening
  // before multiplying keeps large sizes from overflowing an int. An icon that does not fit is
  // ignored.
  if (i.largeur <= 0 || i.hauteur <= 0 ||
      i.rgba.size() != static_cast<std::size_t>(i.largeur) * static_cast<std::size_t>(i.hauteur) * 4)
    return;
  // Copies the pixels, so the icon does not depend on the configuration staying alive. The last
  // argument of the next call is the row length, 128 bytes for a width of 32.
  GBytes* b = g_bytes_new(i.rgba.data(), i.rgba.size());
  GdkPixbuf* pb = gdk_pixbuf_new_from_bytes(b, GDK_COLORSPACE_RGB, TRUE, 8, i.largeur, i.hauteur, i.largeur * 4);
  g_bytes_unref(b);
  if (pb) {
    gtk_window_set_default_icon(pb);
    g_object_unref(pb);
  }
}

// ---------------------------------------------------------------------------
// Windows.

void Fenetre::montrer() {
  // Like the other methods here, does nothing once the window is destroyed, because
  // sur_destruction has cleared `fenetre_`.
  if (fenetre_) gtk_widget_show(GTK_WIDGET(fenetre_));
}
void Fenetre::cacher() {
  if (fenetre_) gtk_widget_hide(GTK_WIDGET(fenetre_));
}
void Fenetre::minimiser() {
  if (fenetre_) gtk_window_iconify(GTK_WINDOW(fenetre_));
}
void Fenetre::deminimiser() {
  if (fenetre_) gtk_window_deiconify(GTK_WINDOW(fenetre_));
}
void Fenetre::focus() {
  // A hidden window is left hidden: presenting it would show it.
  if (!fenetre_ || !gtk_widget_get_visible(GTK_WIDGET(fenetre_))) return;
  gtk_window_present_with_time(GTK_WINDOW(fenetre_), GDK_CURRENT_TIME);
  if (vue_) gtk_widget_grab_focus(GTK_WIDGET(vue_));
}
void Fenetre::fermer() {
  // Destroys without a delete-event, so the handler is not asked and cannot prevent it.
  // sur_destruction runs during this call; the object is erased on a later turn of the loop.
  if (fenetre_) gtk_widget_destroy(GTK_WIDGET(fenetre_));
}

namespace {

// A load that may have to wait for its cookie. It names its window by label, since the window can
// close in the meantime.
struct ChargementEnAttente {
  std::string label, adresse;
  std::vector<std::pair<std::string, std::string>> entetes;
};

void charger(const ChargementEnAttente& c) {
  Fenetre* f = g_application ? g_application->fenetre(c.label) : nullptr;
  // The window closed while the cookie was being stored: the load is dropped.
  if (!f || !f->vue_web()) return;
  WebKitURIRequest* r = webkit_uri_request_new(c.adresse.c_str());
  // Null for a request that is not HTTP. Headers are appended, so a name given twice is sent with
  // both values.
  if (SoupMessageHeaders* h = webkit_uri_request_get_http_headers(r))
    for (const auto& [nom, valeur] : c.entetes) soup_message_headers_append(h, nom.c_str(), valeur.c_str());
  webkit_web_view_load_request(WEBKIT_WEB_VIEW(f->vue_web()), r);
  g_object_unref(r);
}

void cookie_pose(GObject* source, GAsyncResult* res, gpointer p) {
  // Takes back the ownership that charger_requete released.
  std::unique_ptr<ChargementEnAttente> c(static_cast<ChargementEnAttente*>(p));
  // A cookie that could not be stored does not keep the page from loading.
  (void)webkit_cookie_manager_add_cookie_finish(WEBKIT_COOKIE_MANAGER(source), res, nullptr);
  charger(*c);
}

}  // namespace

void Fenetre::charger_requete(std::string adresse, std::vector<std::pair<std::string, std::string>> entetes,
                              std::optional<Cookie> cookie) {
  if (!vue_) return;
  auto c = std::make_unique<ChargementEnAttente>(ChargementEnAttente{label_, std::move(adresse), std::move(entetes)});
  WebKitWebContext* ctx = webkit_web_view_get_context(WEBKIT_WEB_VIEW(vue_));
  WebKitCookieManager* cm = ctx ? webkit_web_context_get_cookie_manager(ctx) : nullptr;
  // Without a cookie the load starts at once; with one it starts in cookie_pose, so that the first
  // request already carries it.
  if (!cookie || !cm) return charger(*c);
  // The age is in seconds; libsoup takes -1 for a session cookie and 0 for one already expired.
  SoupCookie* sc = soup_cookie_new(cookie->nom.c_str(), cookie->valeur.c_str(), cookie->domaine.c_str(),
                                   cookie->chemin.c_str(), cookie->age_max_s);
  soup_cookie_set_secure(sc, cookie->securise);
  webkit_cookie_manager_add_cookie(cm, sc, nullptr, cookie_pose, c.release());
  soup_cookie_free(sc);
}
bool Fenetre::visible() const { return fenetre_ && gtk_widget_get_visible(GTK_WIDGET(fenetre_)); }
bool Fenetre::minimisee() const {
  // The GDK window exists only once the widget is realized; before that the answer is false.
  GdkWindow* w = fenetre_ ? gtk_widget_get_window(GTK_WIDGET(fenetre_)) : nullptr;
  return w && (gdk_window_get_state(w) & GDK_WINDOW_STATE_ICONIFIED);
}
bool Fenetre::a_le_focus() const { return fenetre_ && gtk_window_has_toplevel_focus(GTK_WINDOW(fenetre_)); }
std::string Fenetre::adresse() const {
  if (!vue_) return {};
  const char* a = webkit_web_view_get_uri(WEBKIT_WEB_VIEW(vue_));
  return a ? a : "";
}

// A number shows the badge, zero included: 5 sends count 5, visible. No number sends count 0, not
// visible, which removes it. Without a session bus nothing happens.
void Fenetre::definir_badge(std::optional<std::int64_t> nombre) {
  GDBusConnection* bus = bus_session();
  auto* app = Application::courante();
  if (!bus || !app) return;
  std::string id = "application://" + app->contexte().identite.nom_produit + ".desktop";
  GVariantBuilder proprietes;
  g_variant_builder_init(&proprietes, G_VARIANT_TYPE("a{sv}"));
  g_variant_builder_add(&proprietes, "{sv}", "count", g_variant_new_int64(nombre.value_or(0)));
  g_variant_builder_add(&proprietes, "{sv}", "count-visible", g_variant_new_boolean(nombre.has_value()));
  std::string chemin = chemin_objet(app->contexte().identite.identifiant) + "/LauncherEntry";
  // Broadcast to whoever listens, with no reply expected. Building the tuple consumes
  // `proprietes`, which needs no clearing.
  g_dbus_connection_emit_signal(bus, nullptr, chemin.c_str(), "com.canonical.Unity.LauncherEntry", "Update",
                                g_variant_new("(sa{sv})", id.c_str(), &proprietes), nullptr);
  // Waits until the signal has left, so an update made just before the process ends is not lost.
  g_dbus_connection_flush_sync(bus, nullptr, nullptr);
}

Fenetre* Application::fenetre(std::string_view label) {
  // An object whose window is destroyed does not count, which frees its label at once, before the
  // object is erased.
  for (auto& f : fenetres_)
    if (f->fenetre_ && f->label_ == label) return f.get();
  return nullptr;
}

std::vector<std::string> Application::labels_fenetres() const {
  std::vector<std::string> r;
  for (const auto& f : fenetres_)
    if (f->fenetre_) r.push_back(f->label_);
  return r;
}

namespace {

// What one clearing carries to its end: the folder, the reference to the context that the map
// held, and the callback.
struct Liberation {
  std::filesystem::path dossier;
  WebKitWebContext* contexte;
  std::function<void(const std::filesystem::path&)> rappel;
};

void donnees_effacees(GObject* source, GAsyncResult* res, gpointer p) {
  std::unique_ptr<Liberation> l(static_cast<Liberation*>(p));
  // Cleared or not, the context goes: the folder itself is erased by its owner.
  (void)webkit_website_data_manager_clear_finish(WEBKIT_WEBSITE_DATA_MANAGER(source), res, nullptr);
  if (l->rappel) l->rappel(l->dossier);
  // Drops the map's former reference; a view still using the context keeps its own.
  g_object_unref(l->contexte);
}

}  // namespace

std::size_t Application::oublier_donnees_web(std::function<void(const std::filesystem::path&)> liberation) {
  // The map is emptied first, so a window created from now on gets a fresh context and not one
  // being cleared.
  auto contextes = std::exchange(contextes_web_, {});
  for (auto& [dossier, ctx] : contextes) {
    auto* c = static_cast<WebKitWebContext*>(ctx);
    // A time span of 0 means data of any age. Each clearing has its own Liberation, freed by
    // donnees_effacees.
    webkit_website_data_manager_clear(webkit_web_context_get_website_data_manager(c), WEBKIT_WEBSITE_DATA_ALL, 0,
                                      nullptr, donnees_effacees, new Liberation{dossier, c, liberation});
  }
  // The number of calls `liberation` will get if it is set, one per folder as each clearing ends;
  // with 0 it is never called, so the caller must not wait for it.
  return contextes.size();
}

Resultat<Fenetre*> Application::creer_fenetre(const configuration::DefinitionFenetre& d, OptionsFenetre options) {
  if (d.label.empty()) return std::unexpected("une fenêtre sans label");
  // Labels are unique among live windows. The error returns all come before the first widget is
  // made, so a failure leaves nothing to undo.
  if (fenetre(d.label)) return std::unexpected(fmt::format("la fenêtre « {} » existe déjà", d.label));
  auto f = std::make_unique<Fenetre>();
  f->label_ = d.label;
  // The choice the rest depends on: a remote address means no bridge script and navigation under
  // the given policy; none means the application's own page.
  f->contenu_application_ = !options.adresse_distante.has_value();
  f->politique_ = std::move(options.politique_navigation);
  f->nouvelle_fenetre_ = std::move(options.politique_nouvelle_fenetre);
  if (f->contenu_application_) {
    // The mark that the window's bridge script puts on its requests: drawn
    // for each window, it is known only to the script and to this process.
    auto marque = octets_aleatoires(16);
    if (!marque) return std::unexpected(marque.error());
    f->marque_pont_ = hex_minuscule(*marque);
  }

  GtkWidget* w = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(w), d.titre.c_str());
  // Both sizes are needed here, while one minimum is enough below.
  if (d.largeur > 0 && d.hauteur > 0) gtk_window_set_default_size(GTK_WINDOW(w), d.largeur, d.hauteur);
  if (d.largeur_min > 0 || d.hauteur_min > 0) {
    GdkGeometry g{};
    g.min_width = d.largeur_min;
    g.min_height = d.hauteur_min;
    gtk_window_set_geometry_hints(GTK_WINDOW(w), nullptr, &g, GDK_HINT_MIN_SIZE);
  }
  if (d.centree) gtk_window_set_position(GTK_WINDOW(w), GTK_WIN_POS_CENTER);
  gtk_window_set_decorated(GTK_WINDOW(w), d.decorations);
  gtk_window_set_resizable(GTK_WINDOW(w), d.redimensionnable);
  gtk_window_set_deletable(GTK_WINDOW(w), d.fermable);
  gtk_window_set_focus_on_map(GTK_WINDOW(w), d.focus);

  WebKitUserContentManager* contenu = webkit_user_content_manager_new();
  if (f->contenu_application_) {
    // Limits both scripts to pages of the application's origin, and the injection flag limits them
    // to the top frame: embedded frames do not get the bridge or its mark.
    std::string motif = origine_application() + "/*";
    const char* admis[] = {motif.c_str(), nullptr};
    std::string script = SCRIPT_PONT;
    // The lengths 6 and 8 are those of the two placeholders and must change with them. Each must
    // be present in the script: replacing at a position not found throws.
    script.replace(script.find("@PONT@"), 6, prefixe_pont());
    script.replace(script.find("@MARQUE@"), 8, f->marque_pont_);
    WebKitUserScript* s = webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                 WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, admis, nullptr);
    webkit_user_content_manager_add_script(contenu, s);
    webkit_user_script_unref(s);
    WebKitUserScript* region = webkit_user_script_new(SCRIPT_REGION_GLISSER, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, admis, nullptr);
    webkit_user_content_manager_add_script(contenu, region);
    webkit_user_script_unref(region);
  }
  // Remote content with a data folder of its own gets a context without the
  // application's schemes: neither its content nor the bridge exists there.
  WebKitWebContext* contexte = !f->contenu_application_ && options.dossier_donnees_web
                                   ? Interne::contexte_web(*this, *options.dossier_donnees_web)
                                   : contexte_application();
  // The context and the content manager can only be given at construction, so the scripts are
  // added before this point.
  GtkWidget* vue = GTK_WIDGET(
      g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", contexte, "user-content-manager", contenu, nullptr));
  g_object_unref(contenu);
  // The box holds the window's menu bar, when it has one, above the view.
  GtkWidget* boite = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  // Packed from the end so that a menu bar added later sits above; the view takes all the
  // remaining space.
  gtk_box_pack_end(GTK_BOX(boite), vue, TRUE, TRUE, 0);
  gtk_container_add(GTK_CONTAINER(w), boite);
  gtk_widget_show(vue);
  gtk_widget_show(boite);

  // The address stays valid when ownership moves to `fenetres_`, so the signal handlers can hold
  // it until sur_destruction has the object erased.
  Fenetre* brut = f.get();
  brut->fenetre_ = w;
  brut->vue_ = vue;
  g_signal_connect(w, "delete-event", G_CALLBACK(Interne::sur_fermeture), brut);
  g_signal_connect(w, "focus-in-event", G_CALLBACK(Interne::sur_focus), brut);
  g_signal_connect(w, "destroy", G_CALLBACK(Interne::sur_destruction), brut);
  g_signal_connect(vue, "decide-policy", G_CALLBACK(Interne::sur_decision), brut);
  g_signal_connect(vue, "create", G_CALLBACK(Interne::sur_creation), brut);
  g_signal_connect(vue, "context-menu", G_CALLBACK(sur_menu_contextuel), nullptr);
  g_signal_connect(vue, "button-press-event", G_CALLBACK(Interne::sur_appui), brut);
  if (d.depot_fichiers) {
    g_signal_connect(vue, "drag-drop", G_CALLBACK(Interne::sur_depot), brut);
    g_signal_connect(vue, "drag-data-received", G_CALLBACK(Interne::sur_donnees_deposees), brut);
    g_signal_connect(vue, "drag-motion", G_CALLBACK(Interne::sur_survol), brut);
    g_signal_connect(vue, "drag-leave", G_CALLBACK(Interne::sur_sortie_depot), brut);
  } else {
    // Stops the view from being a drop target at all, its own handling included.
    gtk_drag_dest_unset(vue);
  }
  // Registered before the menu and the first load, so that code looking the window up by label
  // finds it.
  fenetres_.push_back(std::move(f));
  poser_menu_fenetre(*brut);

  if (options.adresse_distante) {
    webkit_web_view_load_uri(WEBKIT_WEB_VIEW(vue), options.adresse_distante->c_str());
  } else {
    // Leading slashes go because one is added below: "//a.html" and "a.html" both load "/a.html",
    // and an empty page loads "/".
    std::string page = d.page;
    while (!page.empty() && page.front() == '/') page.erase(0, 1);
    webkit_web_view_load_uri(WEBKIT_WEB_VIEW(vue), (origine_application() + "/" + page).c_str());
  }
  // A window left hidden still loads its page, and montrer shows it later.
  if (d.visible) gtk_widget_show(w);
  return brut;
}

}  // namespace velto::vue
