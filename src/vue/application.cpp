#include "vue/application.hpp"

#include <gtk/gtk.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <thread>

#include "commun/chemins.hpp"
#include "commun/fichiers.hpp"
#include "commun/texte.hpp"
#include "configuration/origine.hpp"
#include "velto/reglages.hpp"
#include "vue/pont_js.hpp"

namespace velto::vue {

namespace {

Application* g_application = nullptr;
std::thread::id g_fil_gui;
std::atomic<bool> g_boucle_terminee{false};

constexpr std::string_view PRINCIPALE = "main";

struct Travail {
  std::function<void()> f;
};

gboolean executer_travail(gpointer p) {
  auto* t = static_cast<Travail*>(p);
  t->f();
  return G_SOURCE_REMOVE;
}

void liberer_travail(gpointer p) { delete static_cast<Travail*>(p); }

bool commence_par(std::string_view s, std::string_view debut) { return s.substr(0, debut.size()) == debut; }

GDBusConnection* bus_session() {
  static GDBusConnection* c = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  return c;
}

std::string chemin_objet(std::string_view identifiant) {
  std::string p = "/";
  for (char c : identifiant) p += (c == '.' || c == '-') ? '/' : c;
  return p;
}

}  // namespace

std::string prefixe_pont() {
  return std::string(configuration::SCHEME_PONT) + "://" + std::string(reglages::hote_ipc) + "/";
}

std::string origine_application() {
  return std::string(configuration::SCHEME_APPLICATION) + "://" + std::string(configuration::HOTE_APPLICATION);
}

bool adresse_application(std::string_view adresse) {
  auto o = origine_application();
  if (!commence_par(adresse, o)) return false;
  auto reste = adresse.substr(o.size());
  return reste.empty() || reste.front() == '/' || reste.front() == '?' || reste.front() == '#';
}

std::vector<std::string> chemins_depuis_liste_uri(std::string_view liste) {
  std::vector<std::string> r;
  for (auto ligne : decouper(liste, '\n')) {
    while (!ligne.empty() && (ligne.back() == '\r' || ligne.back() == ' ')) ligne.remove_suffix(1);
    if (ligne.empty() || ligne.front() == '#') continue;
    std::string uri(ligne);
    gchar* chemin = g_filename_from_uri(uri.c_str(), nullptr, nullptr);
    if (chemin) r.emplace_back(chemin);
    g_free(chemin);
  }
  return r;
}

void sur_fil_gui(std::function<void()> travail) {
  if (std::this_thread::get_id() == g_fil_gui && g_main_context_is_owner(g_main_context_default())) {
    travail();
    return;
  }
  g_idle_add_full(G_PRIORITY_DEFAULT, executer_travail, new Travail{std::move(travail)}, liberer_travail);
}

// ---------------------------------------------------------------------------
// The GTK and WebKit side.

struct Interne {
  // --- responses of the two schemes

  static void finir(WebKitURISchemeRequest* req, int statut, const std::string& type, std::string corps,
                    const std::vector<std::pair<std::string, std::string>>& entetes) {
    auto taille = static_cast<gint64>(corps.size());
    GBytes* octets = g_bytes_new(corps.data(), corps.size());
    GInputStream* flux = g_memory_input_stream_new_from_bytes(octets);
    g_bytes_unref(octets);
    WebKitURISchemeResponse* rep = webkit_uri_scheme_response_new(flux, taille);
    g_object_unref(flux);
    webkit_uri_scheme_response_set_status(rep, static_cast<guint>(statut), nullptr);
    SoupMessageHeaders* h = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    // The header map replaces the response's content type: it goes in the map.
    if (!type.empty()) soup_message_headers_replace(h, "Content-Type", type.c_str());
    for (const auto& [n, v] : entetes) {
      if (contient_fin_de_ligne(n) || contient_fin_de_ligne(v)) continue;
      soup_message_headers_append(h, n.c_str(), v.c_str());
    }
    webkit_uri_scheme_response_set_http_headers(rep, h);
    webkit_uri_scheme_request_finish_with_response(req, rep);
    g_object_unref(rep);
  }

  static void servir_application(WebKitURISchemeRequest* req, gpointer) {
    auto* app = g_application;
    std::string uri = webkit_uri_scheme_request_get_uri(req);
    std::string attendu = origine_application() + "/";
    if (!app || !app->contenu_ || !commence_par(uri, attendu)) {
      finir(req, 404, "text/plain", "", {});
      return;
    }
    const char* chemin = webkit_uri_scheme_request_get_path(req);
    auto r = app->contenu_(chemin ? chemin : "/");
    finir(req, r.statut, r.type_contenu, std::move(r.corps), r.entetes);
  }

  // --- the command bridge

  static Fenetre* fenetre_de_vue(WebKitWebView* vue) {
    auto* app = g_application;
    if (!app || !vue) return nullptr;
    for (auto& f : app->fenetres_)
      if (f->vue_ == vue) return f.get();
    return nullptr;
  }

  // The call must come from the application's own page in the top frame of
  // window "main"; anything else never reaches the dispatcher.
  static Fenetre* appelant_admis(WebKitURISchemeRequest* req) {
    Fenetre* f = fenetre_de_vue(webkit_uri_scheme_request_get_web_view(req));
    if (!f || f->label_ != PRINCIPALE || !f->contenu_application_) return nullptr;
    const char* adresse_vue = webkit_web_view_get_uri(WEBKIT_WEB_VIEW(f->vue_));
    if (!adresse_vue || !adresse_application(adresse_vue)) return nullptr;
    SoupMessageHeaders* h = webkit_uri_scheme_request_get_http_headers(req);
    if (!h) return nullptr;
    const char* origine = soup_message_headers_get_one(h, "Origin");
    if (!origine || origine != origine_application()) return nullptr;
    std::string uri = webkit_uri_scheme_request_get_uri(req);
    if (!commence_par(uri, prefixe_pont())) return nullptr;
    return f;
  }

  static std::vector<std::pair<std::string, std::string>> entetes_cors() {
    return {{"Access-Control-Allow-Origin", origine_application()}, {"Vary", "Origin"}};
  }

  static bool entete_de_transport(const std::string& n) {
    static const char* liste[] = {"origin",          "referer",         "content-type", "content-length",
                                  "accept",          "accept-encoding", "accept-language", "user-agent",
                                  "host",            "connection",      "cache-control", "pragma",
                                  "access-control-request-method", "access-control-request-headers"};
    for (auto* l : liste)
      if (n == l) return true;
    return commence_par(n, "sec-");
  }

  static void requete_pont(WebKitURISchemeRequest* req, gpointer) {
    Fenetre* f = appelant_admis(req);
    if (!f) {
      finir(req, 403, "text/plain", "", {});
      return;
    }
    std::string methode = webkit_uri_scheme_request_get_http_method(req) ? webkit_uri_scheme_request_get_http_method(req) : "";
    SoupMessageHeaders* h = webkit_uri_scheme_request_get_http_headers(req);
    if (methode == "OPTIONS") {
      auto entetes = entetes_cors();
      entetes.emplace_back("Access-Control-Allow-Methods", "POST");
      if (const char* demandes = soup_message_headers_get_one(h, "Access-Control-Request-Headers"))
        entetes.emplace_back("Access-Control-Allow-Headers", demandes);
      entetes.emplace_back("Access-Control-Max-Age", "600");
      finir(req, 204, "", "", entetes);
      return;
    }
    if (methode != "POST") {
      finir(req, 405, "text/plain", "", entetes_cors());
      return;
    }

    std::string corps;
    if (GInputStream* flux = webkit_uri_scheme_request_get_http_body(req)) {
      char tampon[65536];
      while (true) {
        gssize n = g_input_stream_read(flux, tampon, sizeof tampon, nullptr, nullptr);
        if (n <= 0) break;
        corps.append(tampon, static_cast<std::size_t>(n));
      }
      g_object_unref(flux);
    }

    shell::Appel appel;
    const char* chemin = webkit_uri_scheme_request_get_path(req);
    std::string_view p = chemin ? chemin : "";
    if (!p.empty() && p.front() == '/') p.remove_prefix(1);
    appel.nom = decoder_pourcents(p);
    appel.fenetre = f->label_;
    const char* type = soup_message_headers_get_one(h, "Content-Type");
    if (type && commence_par(minuscules_ascii(type), "application/octet-stream")) {
      appel.charge = shell::Octets{std::move(corps)};
    } else {
      auto v = shell::lire_charge_json(appel, corps);
      if (!v) {
        finir(req, 400, "application/json", ecrire_json(Json(v.error())), entetes_cors());
        return;
      }
      appel.charge = std::move(*v);
    }
    SoupMessageHeadersIter it;
    soup_message_headers_iter_init(&it, h);
    const char *nom_entete, *valeur_entete;
    while (soup_message_headers_iter_next(&it, &nom_entete, &valeur_entete)) {
      auto n = minuscules_ascii(nom_entete);
      if (!entete_de_transport(n)) appel.entetes.emplace_back(n, valeur_entete);
    }

    g_object_ref(req);
    shell::Repondeur repondeur([req](shell::ReponseCommande r) {
      sur_fil_gui([req, r = std::move(r)]() mutable {
        if (!r) {
          finir(req, 400, "application/json", ecrire_json(Json(r.error())), entetes_cors());
        } else if (auto* o = std::get_if<shell::Octets>(&*r)) {
          finir(req, 200, "application/octet-stream", std::move(o->donnees), entetes_cors());
        } else {
          finir(req, 200, "application/json", ecrire_json(std::get<Json>(*r)), entetes_cors());
        }
        g_object_unref(req);
      });
    });

    auto* app = g_application;
    if (commence_par(appel.nom, "plugin:")) {
      executer_operation(*app, *f, std::move(appel), std::move(repondeur));
      return;
    }
    if (app->commandes_)
      app->commandes_(std::move(appel), std::move(repondeur));
    else
      repondeur.repondre(std::unexpected(shell::texte_commande_inconnue(appel.nom)));
  }

  static void executer_operation(Application& app, Fenetre& f, shell::Appel appel, shell::Repondeur repondeur) {
    std::string_view operation = std::string_view(appel.nom).substr(7);
    Appelant qui{f.label_, origine_application()};
    const Json* args = std::get_if<Json>(&appel.charge);
    Json vide = Json::object();
    if (!args) args = &vide;
    auto it = app.operations_.find(operation);
    if (it == app.operations_.end()) {
      repondeur.repondre(std::unexpected(shell::texte_commande_inconnue(appel.nom)));
      return;
    }
    if (!app.permission_) {
      repondeur.repondre(std::unexpected(fmt::format("{} not allowed", operation)));
      return;
    }
    if (auto ok = app.permission_(qui, operation, *args); !ok) {
      repondeur.repondre(std::unexpected(ok.error()));
      return;
    }
    try {
      repondeur.repondre(it->second(qui, *args));
    } catch (const std::exception& e) {
      repondeur.repondre(std::unexpected(std::string(e.what())));
    }
  }

  // --- window signals

  static gboolean sur_fermeture(GtkWidget*, GdkEvent*, gpointer p) {
    auto* f = static_cast<Fenetre*>(p);
    EvenementFenetre e{GenreEvenementFenetre::DemandeFermeture, {}};
    if (g_application && g_application->fenetres_gestionnaire_) g_application->fenetres_gestionnaire_(*f, e);
    return e.empeche ? TRUE : FALSE;
  }

  static gboolean sur_focus(GtkWidget*, GdkEvent*, gpointer p) {
    auto* f = static_cast<Fenetre*>(p);
    EvenementFenetre e{GenreEvenementFenetre::Focus, {}};
    if (g_application && g_application->fenetres_gestionnaire_) g_application->fenetres_gestionnaire_(*f, e);
    return FALSE;
  }

  static void sur_destruction(GtkWidget*, gpointer p) {
    auto* f = static_cast<Fenetre*>(p);
    f->fenetre_ = nullptr;
    f->vue_ = nullptr;
    auto* app = g_application;
    if (!app) return;
    EvenementFenetre e{GenreEvenementFenetre::Detruite, {}};
    if (app->fenetres_gestionnaire_) app->fenetres_gestionnaire_(*f, e);
    // The object goes on the next turn of the loop: signal handlers may still hold it.
    g_idle_add_full(G_PRIORITY_DEFAULT_IDLE, executer_travail, new Travail{[f] {
      auto* a = g_application;
      if (!a) return;
      std::erase_if(a->fenetres_, [f](const std::unique_ptr<Fenetre>& x) { return x.get() == f; });
    }}, liberer_travail);
  }

  static bool liste_uri(GdkDragContext* ctx) {
    GdkAtom cible = gdk_atom_intern_static_string("text/uri-list");
    for (GList* l = gdk_drag_context_list_targets(ctx); l; l = l->next)
      if (GDK_POINTER_TO_ATOM(l->data) == cible) return true;
    return false;
  }

  // Dropped files go to the window-event handler; the view never loads them.
  static gboolean sur_depot(GtkWidget* w, GdkDragContext* ctx, gint, gint, guint temps, gpointer p) {
    auto* f = static_cast<Fenetre*>(p);
    // Drags inside the page, and drags that carry no addresses, stay the page's.
    if (gtk_drag_get_source_widget(ctx) != nullptr || !liste_uri(ctx)) return FALSE;
    f->depot_en_cours_ = true;
    gtk_drag_get_data(w, ctx, gdk_atom_intern_static_string("text/uri-list"), temps);
    return TRUE;
  }

  static void sur_donnees_deposees(GtkWidget* w, GdkDragContext* ctx, gint, gint, GtkSelectionData* donnees, guint,
                                   guint temps, gpointer p) {
    auto* f = static_cast<Fenetre*>(p);
    if (!f->depot_en_cours_) return;  // data asked for by the view while hovering
    f->depot_en_cours_ = false;
    g_signal_stop_emission_by_name(w, "drag-data-received");
    std::string liste;
    if (const guchar* d = gtk_selection_data_get_data(donnees)) {
      gint n = gtk_selection_data_get_length(donnees);
      if (n > 0) liste.assign(reinterpret_cast<const char*>(d), static_cast<std::size_t>(n));
    }
    gtk_drag_finish(ctx, TRUE, FALSE, temps);
    EvenementFenetre e{GenreEvenementFenetre::Depot, chemins_depuis_liste_uri(liste)};
    if (g_application && g_application->fenetres_gestionnaire_) g_application->fenetres_gestionnaire_(*f, e);
  }

  static gboolean sur_survol(GtkWidget*, GdkDragContext*, gint, gint, guint, gpointer p) {
    auto* f = static_cast<Fenetre*>(p);
    EvenementFenetre e{GenreEvenementFenetre::DepotSurvol, {}};
    if (g_application && g_application->fenetres_gestionnaire_) g_application->fenetres_gestionnaire_(*f, e);
    return FALSE;
  }

  static void sur_sortie_depot(GtkWidget*, GdkDragContext*, guint, gpointer p) {
    auto* f = static_cast<Fenetre*>(p);
    if (f->depot_en_cours_) return;
    EvenementFenetre e{GenreEvenementFenetre::DepotAbandonne, {}};
    if (g_application && g_application->fenetres_gestionnaire_) g_application->fenetres_gestionnaire_(*f, e);
  }

  static bool adresse_annexe(const std::string& a) { return a == "about:blank" || a == "about:srcdoc"; }

  static gboolean sur_decision(WebKitWebView*, WebKitPolicyDecision* d, WebKitPolicyDecisionType type, gpointer p) {
    auto* f = static_cast<Fenetre*>(p);
    if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
      webkit_policy_decision_ignore(d);
      return TRUE;
    }
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) return FALSE;
    auto* action = webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(d));
    const char* u = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    std::string adresse = u ? u : "";
    bool admise;
    if (f->contenu_application_)
      admise = adresse_application(adresse) || adresse_annexe(adresse);
    else
      admise = !f->politique_ || f->politique_(adresse);
    if (admise) return FALSE;
    webkit_policy_decision_ignore(d);
    return TRUE;
  }

  static void emettre_sur_gui(Application& app, const std::string& evenement, const Json& charge) {
    Json message = Json::object();
    message["event"] = evenement;
    message["payload"] = charge;
    std::string script = "window.__velto_recevoir && window.__velto_recevoir(" + ecrire_json(message) + ");";
    for (auto& f : app.fenetres_) {
      if (!f->vue_ || f->label_ != PRINCIPALE || !f->contenu_application_) continue;
      const char* a = webkit_web_view_get_uri(WEBKIT_WEB_VIEW(f->vue_));
      if (!a || !adresse_application(a)) continue;
      webkit_web_view_evaluate_javascript(WEBKIT_WEB_VIEW(f->vue_), script.c_str(), -1, nullptr, nullptr, nullptr,
                                          nullptr, nullptr);
    }
    std::vector<std::function<void(const Json&)>> rappels;
    {
      std::lock_guard l(app.ecouteurs_m_);
      auto [debut, fin] = app.ecouteurs_.equal_range(evenement);
      for (auto it = debut; it != fin; ++it) rappels.push_back(it->second.second);
    }
    for (auto& r : rappels) r(charge);
  }

  static void appliquer_icone(const configuration::Contexte& c) {
    const auto& i = c.icone;
    if (i.largeur <= 0 || i.hauteur <= 0 ||
        i.rgba.size() != static_cast<std::size_t>(i.largeur) * static_cast<std::size_t>(i.hauteur) * 4)
      return;
    GBytes* b = g_bytes_new(i.rgba.data(), i.rgba.size());
    GdkPixbuf* pb = gdk_pixbuf_new_from_bytes(b, GDK_COLORSPACE_RGB, TRUE, 8, i.largeur, i.hauteur, i.largeur * 4);
    g_bytes_unref(b);
    if (pb) {
      gtk_window_set_default_icon(pb);
      g_object_unref(pb);
    }
  }
};

// ---------------------------------------------------------------------------
// Windows.

void Fenetre::montrer() {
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
  if (!fenetre_ || !gtk_widget_get_visible(GTK_WIDGET(fenetre_))) return;
  gtk_window_present_with_time(GTK_WINDOW(fenetre_), GDK_CURRENT_TIME);
  if (vue_) gtk_widget_grab_focus(GTK_WIDGET(vue_));
}
void Fenetre::fermer() {
  if (fenetre_) gtk_widget_destroy(GTK_WIDGET(fenetre_));
}
bool Fenetre::visible() const { return fenetre_ && gtk_widget_get_visible(GTK_WIDGET(fenetre_)); }
std::string Fenetre::adresse() const {
  if (!vue_) return {};
  const char* a = webkit_web_view_get_uri(WEBKIT_WEB_VIEW(vue_));
  return a ? a : "";
}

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
  g_dbus_connection_emit_signal(bus, nullptr, chemin.c_str(), "com.canonical.Unity.LauncherEntry", "Update",
                                g_variant_new("(sa{sv})", id.c_str(), &proprietes), nullptr);
  g_dbus_connection_flush_sync(bus, nullptr, nullptr);
}

// ---------------------------------------------------------------------------
// Builder.

Constructeur& Constructeur::greffon(Greffon g) {
  greffons_.push_back(std::move(g));
  return *this;
}
Constructeur& Constructeur::gestionnaire_menu(GestionnaireMenu g) {
  menu_ = std::move(g);
  return *this;
}
Constructeur& Constructeur::gestionnaire_commandes(GestionnaireCommandes g) {
  commandes_ = std::move(g);
  return *this;
}
Constructeur& Constructeur::installation(Installation i) {
  installation_ = std::move(i);
  return *this;
}
Constructeur& Constructeur::gestionnaire_fenetres(GestionnaireFenetres g) {
  fenetres_ = std::move(g);
  return *this;
}
Constructeur& Constructeur::contenu(ServirContenu s) {
  contenu_ = std::move(s);
  return *this;
}

Resultat<Application*> Constructeur::construire(configuration::Contexte contexte) {
  if (g_application) return std::unexpected("l’application est déjà construite");
  if (!gtk_init_check(nullptr, nullptr)) return std::unexpected("impossible d’ouvrir l’affichage graphique");
  g_fil_gui = std::this_thread::get_id();

  // Never destroyed: threads of the runtime may still post to it at exit.
  auto* app = new Application();
  app->contexte_ = std::move(contexte);
  app->menu_ = std::move(menu_);
  app->commandes_ = std::move(commandes_);
  app->installation_ = std::move(installation_);
  app->fenetres_gestionnaire_ = std::move(fenetres_);
  app->contenu_ = std::move(contenu_);
  g_application = app;

  WebKitWebContext* ctx = webkit_web_context_get_default();
  std::string sa(configuration::SCHEME_APPLICATION), sp(configuration::SCHEME_PONT);
  webkit_web_context_register_uri_scheme(ctx, sa.c_str(), Interne::servir_application, nullptr, nullptr);
  webkit_web_context_register_uri_scheme(ctx, sp.c_str(), Interne::requete_pont, nullptr, nullptr);
  WebKitSecurityManager* sm = webkit_web_context_get_security_manager(ctx);
  for (const auto& s : {sa, sp}) {
    webkit_security_manager_register_uri_scheme_as_secure(sm, s.c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(sm, s.c_str());
  }
  Interne::appliquer_icone(app->contexte_);

  for (auto& g : greffons_) {
    if (!g.initialiser) continue;
    if (auto r = g.initialiser(*app); !r) return std::unexpected(fmt::format("{} : {}", g.nom, r.error()));
  }
  return app;
}

// ---------------------------------------------------------------------------
// Application.

Application* Application::courante() { return g_application; }

Fenetre* Application::fenetre(std::string_view label) {
  for (auto& f : fenetres_)
    if (f->fenetre_ && f->label_ == label) return f.get();
  return nullptr;
}

Resultat<Fenetre*> Application::creer_fenetre(const configuration::DefinitionFenetre& d, OptionsFenetre options) {
  if (d.label.empty()) return std::unexpected("une fenêtre sans label");
  if (fenetre(d.label)) return std::unexpected(fmt::format("la fenêtre « {} » existe déjà", d.label));
  auto f = std::make_unique<Fenetre>();
  f->label_ = d.label;
  f->contenu_application_ = !options.adresse_distante.has_value();
  f->politique_ = std::move(options.politique_navigation);

  GtkWidget* w = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(w), d.titre.c_str());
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
    std::string motif = origine_application() + "/*";
    const char* admis[] = {motif.c_str(), nullptr};
    std::string script = SCRIPT_PONT;
    script.replace(script.find("@PONT@"), 6, prefixe_pont());
    WebKitUserScript* s = webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                 WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, admis, nullptr);
    webkit_user_content_manager_add_script(contenu, s);
    webkit_user_script_unref(s);
  }
  GtkWidget* vue = webkit_web_view_new_with_user_content_manager(contenu);
  g_object_unref(contenu);
  gtk_container_add(GTK_CONTAINER(w), vue);
  gtk_widget_show(vue);

  Fenetre* brut = f.get();
  brut->fenetre_ = w;
  brut->vue_ = vue;
  g_signal_connect(w, "delete-event", G_CALLBACK(Interne::sur_fermeture), brut);
  g_signal_connect(w, "focus-in-event", G_CALLBACK(Interne::sur_focus), brut);
  g_signal_connect(w, "destroy", G_CALLBACK(Interne::sur_destruction), brut);
  g_signal_connect(vue, "decide-policy", G_CALLBACK(Interne::sur_decision), brut);
  if (d.depot_fichiers) {
    g_signal_connect(vue, "drag-drop", G_CALLBACK(Interne::sur_depot), brut);
    g_signal_connect(vue, "drag-data-received", G_CALLBACK(Interne::sur_donnees_deposees), brut);
    g_signal_connect(vue, "drag-motion", G_CALLBACK(Interne::sur_survol), brut);
    g_signal_connect(vue, "drag-leave", G_CALLBACK(Interne::sur_sortie_depot), brut);
  } else {
    gtk_drag_dest_unset(vue);
  }
  fenetres_.push_back(std::move(f));

  if (options.adresse_distante) {
    webkit_web_view_load_uri(WEBKIT_WEB_VIEW(vue), options.adresse_distante->c_str());
  } else {
    std::string page = d.page;
    while (!page.empty() && page.front() == '/') page.erase(0, 1);
    webkit_web_view_load_uri(WEBKIT_WEB_VIEW(vue), (origine_application() + "/" + page).c_str());
  }
  if (d.visible) gtk_widget_show(w);
  return brut;
}

void Application::emettre(std::string_view evenement, const Json& charge) {
  sur_fil_gui([this, e = std::string(evenement), charge] { Interne::emettre_sur_gui(*this, e, charge); });
}

std::function<void()> Application::ecouter(std::string evenement, std::function<void(const Json&)> rappel) {
  std::lock_guard l(ecouteurs_m_);
  auto id = prochain_ecouteur_++;
  ecouteurs_.emplace(std::move(evenement), std::make_pair(id, std::move(rappel)));
  return [this, id] {
    std::lock_guard l2(ecouteurs_m_);
    std::erase_if(ecouteurs_, [id](const auto& e) { return e.second.first == id; });
  };
}

void Application::evenement_menu(const std::string& id) {
  if (menu_) menu_(*this, id);
}

void Application::quitter(int code) {
  if (g_boucle_terminee.load()) {
    for (auto& t : sortie_) t();
    std::_Exit(code);
  }
  sur_fil_gui([this, code] {
    if (!boucle_ || boucle_terminee_) return;
    code_sortie_ = code;
    // A request to exit is announced, never prevented.
    if (execution_) execution_(*this, {GenreEvenementExecution::DemandeSortie, code});
    g_main_loop_quit(static_cast<GMainLoop*>(boucle_));
  });
}

Resultat<int> Application::executer(GestionnaireExecution gestionnaire) {
  auto* boucle = g_main_loop_new(nullptr, FALSE);
  boucle_ = boucle;
  execution_ = gestionnaire;
  for (const auto& d : contexte_.fenetres) {
    auto f = creer_fenetre(d);
    if (!f) return std::unexpected(f.error());
  }
  if (installation_) {
    if (auto r = installation_(*this); !r) return std::unexpected(r.error());
  }
  if (gestionnaire) gestionnaire(*this, {GenreEvenementExecution::Pret, 0});
  g_main_loop_run(boucle);
  boucle_terminee_ = true;
  g_boucle_terminee.store(true);
  if (gestionnaire) gestionnaire(*this, {GenreEvenementExecution::Sortie, code_sortie_});
  for (auto& t : sortie_) t();
  {
    std::lock_guard l(etat_m_);
    etat_.clear();
  }
  return code_sortie_;
}

void Application::enregistrer_operation(std::string nom, OperationGreffon operation) {
  operations_[std::move(nom)] = std::move(operation);
}

void Application::definir_permissions(Permission permission) { permission_ = std::move(permission); }

void Application::a_la_sortie(std::function<void()> travail) { sortie_.push_back(std::move(travail)); }

Resultat<std::filesystem::path> Application::dossier_donnees() const { return velto::dossier_donnees(); }
Resultat<std::filesystem::path> Application::dossier_configuration() const { return velto::dossier_configuration(); }
Resultat<std::filesystem::path> Application::dossier_cache() const { return velto::dossier_cache(); }

// ---------------------------------------------------------------------------
// Single instance.

namespace {

struct EtatInstance {
  std::string identifiant;
  std::function<void(Application&, std::vector<std::string>, std::string)> rappel;
};

void appel_instance(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* methode,
                    GVariant* parametres, GDBusMethodInvocation* invocation, gpointer p) {
  auto* e = static_cast<EtatInstance*>(p);
  if (g_strcmp0(methode, "Activer") != 0) {
    g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.UnknownMethod", "");
    return;
  }
  std::vector<std::string> arguments;
  GVariantIter* it = nullptr;
  const gchar* dossier = nullptr;
  g_variant_get(parametres, "(as&s)", &it, &dossier);
  const gchar* a = nullptr;
  while (g_variant_iter_loop(it, "&s", &a)) arguments.emplace_back(a);
  g_variant_iter_free(it);
  std::string d = dossier ? dossier : "";
  g_dbus_method_invocation_return_value(invocation, nullptr);
  if (auto* app = Application::courante(); app && e->rappel) e->rappel(*app, std::move(arguments), std::move(d));
}

}  // namespace

Greffon greffon_instance_unique(std::string identifiant,
                                std::function<void(Application&, std::vector<std::string>, std::string)> rappel) {
  return Greffon{"single-instance", [identifiant = std::move(identifiant), rappel = std::move(rappel)](
                                        Application&) -> Resultat<void> {
                   GDBusConnection* bus = bus_session();
                   if (!bus) return {};  // no session bus: nothing to be unique in
                   std::string interface = identifiant + ".InstanceUnique";
                   std::string chemin = chemin_objet(identifiant);
                   std::string xml = "<node><interface name='" + interface +
                                     "'><method name='Activer'><arg type='as' name='arguments' direction='in'/>"
                                     "<arg type='s' name='dossier' direction='in'/></method></interface></node>";
                   GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(xml.c_str(), nullptr);
                   if (!info) return std::unexpected("description D-Bus invalide");
                   static const GDBusInterfaceVTable table = {appel_instance, nullptr, nullptr, {}};
                   auto* etat = new EtatInstance{identifiant, rappel};
                   guint id = g_dbus_connection_register_object(bus, chemin.c_str(), info->interfaces[0], &table,
                                                                etat, nullptr, nullptr);
                   g_dbus_node_info_unref(info);
                   if (id == 0) return std::unexpected("objet D-Bus déjà enregistré");
                   GError* err = nullptr;
                   GVariant* r = g_dbus_connection_call_sync(
                       bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
                       g_variant_new("(su)", identifiant.c_str(), 4u /* do not queue */), G_VARIANT_TYPE("(u)"),
                       G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &err);
                   if (!r) {
                     std::string m = err ? err->message : "RequestName";
                     g_clear_error(&err);
                     return std::unexpected(m);
                   }
                   guint32 reponse = 0;
                   g_variant_get(r, "(u)", &reponse);
                   g_variant_unref(r);
                   if (reponse == 1 || reponse == 4) return {};
                   // Another process of this session owns the name: hand over and end.
                   GVariantBuilder args;
                   g_variant_builder_init(&args, G_VARIANT_TYPE("as"));
                   for (const auto& a : arguments_du_processus()) g_variant_builder_add(&args, "s", a.c_str());
                   gchar* cwd = g_get_current_dir();
                   GVariant* rr = g_dbus_connection_call_sync(bus, identifiant.c_str(), chemin.c_str(),
                                                              interface.c_str(), "Activer",
                                                              g_variant_new("(ass)", &args, cwd), nullptr,
                                                              G_DBUS_CALL_FLAGS_NONE, 10000, nullptr, nullptr);
                   g_free(cwd);
                   if (rr) g_variant_unref(rr);
                   g_dbus_connection_flush_sync(bus, nullptr, nullptr);
                   _exit(0);
                 }};
}

}  // namespace velto::vue
