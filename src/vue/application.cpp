// The application object: its builder, plugins, managed state, the GUI
// thread's work queue, the event loop and the way out.
#include "vue/application.hpp"

#include <cstdlib>

#include "commun/chemins.hpp"
#include "configuration/origine.hpp"
#include "vue/donnees_moteur.hpp"
#include "vue/interne.hpp"

namespace velto::vue {

// Builds the process's single application, runs its event loop and takes it down. Constructeur
// gathers plugins and handlers; construire moves the handlers into an Application, publishes it in
// g_application, installs the layer's operations, initialises the plugins and only then connects
// the URI schemes. executer creates the configured windows, runs the setup and then the loop,
// which quitter stops. Other threads reach the GUI thread through sur_fil_gui, which compares
// against g_fil_gui, so construire must run on the thread that will run the loop.
Application* g_application = nullptr;
std::thread::id g_fil_gui;
std::atomic<bool> g_boucle_terminee{false};

gboolean executer_travail(gpointer p) {
  auto* t = static_cast<Travail*>(p);
  t->f();
  // One run per Travail: removing the source makes GLib call liberer_travail, which frees it, so
  // the work never deletes its own holder.
  return G_SOURCE_REMOVE;
}

void liberer_travail(gpointer p) { delete static_cast<Travail*>(p); }

GDBusConnection* bus_session() {
  // Connected at the first call and kept for the process. A failed attempt is kept as null as well
  // and is not retried.
  static GDBusConnection* c = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  return c;
}

std::string chemin_objet(std::string_view identifiant) {
  std::string p = "/";
  // Dots and dashes both become path separators: "org.exemple.mon-app" gives
  // "/org/exemple/mon/app", and an empty name gives "/".
  for (char c : identifiant) p += (c == '.' || c == '-') ? '/' : c;
  return p;
}

void sur_fil_gui(std::function<void()> travail) {
  // Being on the GUI thread is not enough: while it does not own the default context, as before
  // the loop runs, the work is queued and runs once the loop turns.
  if (std::this_thread::get_id() == g_fil_gui && g_main_context_is_owner(g_main_context_default())) {
    travail();
    return;
  }
  g_idle_add_full(G_PRIORITY_DEFAULT, executer_travail, new Travail{std::move(travail)}, liberer_travail);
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
  // Recorded before anything below can post work, since sur_fil_gui compares against it.
  g_fil_gui = std::this_thread::get_id();

  // Never destroyed: threads of the runtime may still post to it at exit.
  auto* app = new Application();
  app->contexte_ = std::move(contexte);
  app->menu_ = std::move(menu_);
  app->commandes_ = std::move(commandes_);
  app->installation_ = std::move(installation_);
  app->fenetres_gestionnaire_ = std::move(fenetres_);
  app->contenu_ = std::move(contenu_);
  // Published before the plugins run, so that their initialisers can already reach it through
  // courante().
  g_application = app;

  installer_operations_fenetres(*app);
  installer_operations_vues(*app);
  installer_operations_ressources(*app);
  installer_operations_images(*app);
  installer_operations_menus(*app);
  installer_operations_zone(*app);
  installer_operations_chemins(*app);
  installer_operations_application(*app);
  installer_operations_evenements(*app);
  Interne::appliquer_icone(app->contexte_);

  for (auto& g : greffons_) {
    // A plugin without an initialiser is skipped. The first one that fails stops the build, its
    // name put before its error: "journal : disque plein".
    if (!g.initialiser) continue;
    if (auto r = g.initialiser(*app); !r) return std::unexpected(fmt::format("{} : {}", g.nom, r.error()));
  }
  // The engine's folders are made with the context: only once every plugin
  // has agreed to run, so that a launch the single instance ends writes nothing.
  WebKitWebContext* ctx = contexte_application();
  std::string sa(configuration::SCHEME_APPLICATION), sp(configuration::SCHEME_PONT);
  webkit_web_context_register_uri_scheme(ctx, sa.c_str(), Interne::servir_application, nullptr, nullptr);
  webkit_web_context_register_uri_scheme(ctx, sp.c_str(), Interne::requete_pont, nullptr, nullptr);
  WebKitSecurityManager* sm = webkit_web_context_get_security_manager(ctx);
  // Both schemes need both rules: pages count as secure contexts, and requests from one scheme to
  // the other can go through CORS.
  for (const auto& s : {sa, sp}) {
    webkit_security_manager_register_uri_scheme_as_secure(sm, s.c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(sm, s.c_str());
  }
  return app;
}

// ---------------------------------------------------------------------------
// Application.

Application* Application::courante() { return g_application; }

void Application::evenement_menu(const std::string& id) {
  if (menu_) menu_(*this, id);
}

void Application::quitter(int code) {
  // Once the loop has ended, nothing would dispatch queued work, so the calling thread runs the
  // exit work and ends the process itself, without static destructors or atexit handlers.
  if (g_boucle_terminee.load()) {
    for (auto& t : sortie_) t();
    std::_Exit(code);
  }
  sur_fil_gui([this, code] {
    // Checked on the GUI thread, where these plain fields are written: a request made before
    // executer or after the loop has no effect here.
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
  // Kept for quitter, which announces the request to exit through it while the loop still runs.
  execution_ = gestionnaire;
  for (const auto& d : contexte_.fenetres) {
    auto f = creer_fenetre(d);
    if (!f) return std::unexpected(f.error());
  }
  if (installation_) {
    if (auto r = installation_(*this); !r) return std::unexpected(r.error());
  }
  // The page shows "main" when it is ready; until then the loop mostly waits
  // on the page's process, and that wait is where the window gets built.
  Interne::realiser_fenetres_cachees(*this);
  if (gestionnaire) gestionnaire(*this, {GenreEvenementExecution::Pret, 0});
  g_main_loop_run(boucle);
  boucle_terminee_ = true;
  g_boucle_terminee.store(true);
  if (gestionnaire) gestionnaire(*this, {GenreEvenementExecution::Sortie, code_sortie_});
  // Exit work runs in registration order and can still use the managed state, which is cleared
  // just after.
  for (auto& t : sortie_) t();
  {
    // This drops only the application's references; a value shared elsewhere lives on. The lock is
    // held while destructors run, so these must not call etat() or gerer().
    std::lock_guard l(etat_m_);
    etat_.clear();
  }
  return code_sortie_;
}

void Application::enregistrer_operation(std::string nom, OperationGreffon operation) {
  // Wraps the plain form as a deferred one, so that a single table holds both. A standard
  // exception becomes an error reply carrying its text, and registering a name again replaces the
  // earlier operation.
  operations_[std::move(nom)] = [op = std::move(operation)](const Appelant& qui, const Json& args,
                                                            socle::Repondeur repondeur) {
    try {
      repondeur.repondre(op(qui, args));
    } catch (const std::exception& e) {
      repondeur.repondre(std::unexpected(std::string(e.what())));
    }
  };
}

void Application::enregistrer_operation_differee(std::string nom, OperationDifferee operation) {
  operations_[std::move(nom)] = std::move(operation);
}

bool Application::operation_enregistree(std::string_view nom) const { return operations_.contains(nom); }

void Application::definir_permissions(Permission permission) { permission_ = std::move(permission); }

void Application::a_la_sortie(std::function<void()> travail) { sortie_.push_back(std::move(travail)); }

Resultat<std::filesystem::path> Application::dossier_donnees() const { return velto::dossier_donnees(); }
Resultat<std::filesystem::path> Application::dossier_configuration() const { return velto::dossier_configuration(); }
Resultat<std::filesystem::path> Application::dossier_cache() const { return velto::dossier_cache(); }

}  // namespace velto::vue
