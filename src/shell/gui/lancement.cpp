/*
 * Assembles the desktop application and runs it until it exits. run_app gathers plugins and
 * handlers in a builder, gets the configuration from a helper thread, opens the display and builds
 * the application, then registers commands and callbacks before entering the event loop. The
 * operations made by operations_fenetres serve the shell commands, a second launch and requests to
 * show the main window. A close request on the main window only hides or minimises it, and the
 * exit hooks run on the exit event. Start-up errors end the process with a message on stderr.
 */
#include "shell/gui/lancement.hpp"

#include <gtk/gtk.h>
#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <mutex>

#include "commun/chemins.hpp"
#include "services/registres.hpp"
#include "configuration/contexte.hpp"
#include "socle/commandes.hpp"
#include "shell/commandes_shell.hpp"
#include "socle/crochets_sortie.hpp"
#include "shell/enregistrement.hpp"
#include "shell/gui/emplacements.hpp"
#include "shell/gui/plugin_greffons.hpp"
#include "shell/plateforme.hpp"
#include "shell/verrou_donnees.hpp"
#include "socle/zone_notification.hpp"
#include "vue/magasin.hpp"

namespace velto::shell {

namespace {

constexpr std::string_view PRINCIPALE = "main";
constexpr const char* ECHEC_DEMARRAGE = "échec du démarrage d'VeltoSuite";

// Thread entry point: it writes the result into the caller's Contexte. Exceptions are caught here
// because one leaving a thread function would terminate the program without these messages.
void* construire_contexte(void* sortie) {
  try {
    *static_cast<configuration::Contexte*>(sortie) = configuration::generated_context();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    std::fflush(stderr);
    // _Exit runs no exit handlers or static destructors, hence the explicit flush before it.
    std::_Exit(101);
  } catch (...) {
    std::fputs("configuration\n", stderr);
    std::fflush(stderr);
    std::_Exit(101);
  }
  return nullptr;
}

// The configuration is built on a thread of its own with an 8 MiB stack.
configuration::Contexte contexte_sur_fil_dedie() {
  configuration::Contexte c;
  pthread_attr_t attr;
  pthread_t fil;
  bool ok = pthread_attr_init(&attr) == 0;
  // Each step runs only if the one before succeeded. 8u << 20 is 8,388,608 bytes.
  ok = ok && pthread_attr_setstacksize(&attr, 8u << 20) == 0;
  ok = ok && pthread_create(&fil, &attr, construire_contexte, &c) == 0;
  pthread_attr_destroy(&attr);
  if (!ok) {
    // Its own message: the start-failure text belongs to a failed build only.
    std::fputs("unable to create thread with 8MiB stack\n", stderr);
    std::exit(1);
  }
  // The thread writes into the local c, so it must have ended before c is returned.
  pthread_join(fil, nullptr);
  return c;
}

[[noreturn]] void echec(const std::string& erreur) {
  std::fprintf(stderr, "%s : %s\n", ECHEC_DEMARRAGE, erreur.c_str());
  std::exit(1);
}

OperationsShell operations_fenetres(vue::Application& app) {
  // Wraps an action so that the window is looked up by label at each call; an unknown label does
  // nothing. The closures keep a reference to app, which must outlive them.
  auto avec = [&app](auto action) {
    return [&app, action](std::string_view label) {
      if (auto* f = app.fenetre(label)) action(*f);
    };
  };
  OperationsShell o;
  o.existe = [&app](std::string_view label) { return app.fenetre(label) != nullptr; };
  o.montrer = avec([](vue::Fenetre& f) { f.montrer(); });
  o.deminimiser = avec([](vue::Fenetre& f) { f.deminimiser(); });
  o.focus = avec([](vue::Fenetre& f) { f.focus(); });
  o.badge = [&app](std::string_view label, std::optional<std::int64_t> n) {
    if (auto* f = app.fenetre(label)) f->definir_badge(n);
  };
  o.info_bulle = [](const std::string& t) { socle::definir_info_bulle_zone(t); };
  o.zone_disponible = [] { return socle::zone_notification_disponible(); };
  o.quitter = [&app](int code) { app.quitter(code); };
  o.version_os = [] {
    // The distribution version is read on the first call and kept; call_once makes concurrent
    // first callers wait for that one read.
    static std::once_flag une_fois;
    static std::string v;
    std::call_once(une_fois, [] { v = version_distribution_du_systeme(); });
    return v;
  };
  o.version_application = app.contexte().identite.version;
  return o;
}

// The single-instance facility, then the data folder's lock: a launch that
// reached the running copy over the session bus has handed over and ended;
// one that could not (no bus, or a bus of its own) ends here, before any other
// plugin reads or writes a file.
vue::Greffon greffon_copie_unique() {
  auto instance = vue::greffon_instance_unique(std::string(IDENTIFIANT_APPLICATION), rappel_instance_unique);
  return vue::Greffon{instance.nom, [bus = std::move(instance.initialiser)](vue::Application& app) -> Resultat<void> {
                        // A bus error returns before the data folder's lock is tried.
                        if (auto r = bus(app); !r) return r;
                        return tenir_dossier_donnees(app.contexte().identite.nom_produit);
                      }};
}

}  // namespace

void handle_close_requested(vue::Fenetre& fenetre, vue::EvenementFenetre& e) {
  gerer_evenement_fenetre(fenetre, e, [] { return socle::zone_notification_disponible(); });
}

void gerer_evenement_fenetre(vue::Fenetre& fenetre, vue::EvenementFenetre& e, const std::function<bool()>& zone_lue) {
  // Other windows keep their default handling of these events.
  if (fenetre.label() != PRINCIPALE) return;
  switch (e.genre) {
    case vue::GenreEvenementFenetre::DemandeFermeture: {
      bool zone = zone_lue();
      // The close is prevented in both cases. With a tray the window can be hidden; without one it
      // is minimised, so the user can still reach it.
      e.empecher();
      if (zone) {
        fenetre.cacher();
        if (auto* app = vue::Application::courante()) app->emettre("velto://close-requested", Json(nullptr));
      } else {
        fenetre.minimiser();
      }
      break;
    }
    case vue::GenreEvenementFenetre::Depot:
      services::retenir_fichiers_choisis(std::vector<std::string>(e.chemins));
      break;
    default:
      break;
  }
}

void handle_run_event(vue::Application&, const vue::EvenementExecution& e) {
  // run_app ends with _Exit, which skips atexit handlers, so clean-up that must happen on a normal
  // exit belongs in these hooks.
  if (e.genre == vue::GenreEvenementExecution::Sortie) socle::executer_crochets_sortie();
}

void rappel_instance_unique(vue::Application& app, std::vector<std::string>, std::string) {
  montrer_fenetre_principale(operations_fenetres(app));
}

Resultat<void> preparer_stockage(vue::Application& app) {
  // Without a store registry nothing is opened, and the result of opening is dropped, so start-up
  // goes on either way.
  if (auto magasins = app.etat<vue::Magasins>())
    (void)magasins->ouvrir("velto-secrets.json", std::chrono::milliseconds(200));
  return {};
}

void enregistrer_commandes_shell_gui(vue::Application& app) { enregistrer_commandes_shell(operations_fenetres(app)); }

int run_app() {
  vue::Constructeur constructeur;
  // Order matters: the single-instance plugin goes first, and "velto-stockage" follows the store
  // plugin because it looks up the store registry.
  constructeur.greffon(greffon_copie_unique())
      .greffon(greffon_ouvreur())
      .greffon(greffon_notifications())
      .greffon(greffon_infos_systeme())
      .greffon(vue::greffon_magasin())
      .greffon(vue::Greffon{"velto-stockage", preparer_stockage})
      .greffon(greffon_dialogues())
      .greffon(greffon_http())
      .greffon(greffon_processus())
      .greffon(greffon_mises_a_jour())
      .greffon(greffon_etat_fenetres())
      .greffon(greffon_raccourcis_globaux())
      .greffon(greffon_demarrage_session());
  constructeur.gestionnaire_menu(handle_menu_event)
      .gestionnaire_commandes([](socle::Appel a, socle::Repondeur r) {
        // Traced before dispatch, so the call is recorded whatever its outcome.
        tracer_appel_essai(a.nom);
        socle::repartir(std::move(a), std::move(r));
      })
      .installation(setup_app)
      .gestionnaire_fenetres(handle_close_requested)
      .contenu([](std::string_view chemin) { return configuration::servir_requete(chemin); });

  auto contexte = contexte_sur_fil_dedie();

  // gtk_init_check returns false where gtk_init would end the process itself, which leaves room
  // for this message.
  if (!gtk_init_check(nullptr, nullptr)) {
    std::fputs("VeltoSuite : impossible d’ouvrir l’affichage graphique.\n", stderr);
    std::exit(1);
  }
  auto app = constructeur.construire(std::move(contexte));
  if (!app) echec(app.error());

  (*app)->definir_permissions(permission_operation);
  enregistrer_toutes_les_commandes();
  enregistrer_commandes_shell_gui(**app);
  installer_fenetres_editeur(**app);
  // The closure copies the application handle, and sur_fil_gui moves the window work to the GUI
  // thread, so the request may come from another thread.
  socle::installer_afficher_fenetre_principale([a = *app] {
    vue::sur_fil_gui([a] { montrer_fenetre_principale(operations_fenetres(*a)); });
  });
  socle::installer_emettre_evenement([a = *app](std::string_view nom, const Json& charge) { a->emettre(nom, charge); });
  installer_presse_papiers(**app);
  installer_application_alertes_gui(**app);
  demarrer_pilote_essais(**app);

  auto code = (*app)->executer(handle_run_event);
  if (!code) {
    std::fprintf(stderr, "%s\n", code.error().c_str());
    std::exit(1);
  }
  // _Exit does not flush stdio, so all output streams are flushed first.
  std::fflush(nullptr);
  std::_Exit(*code);
}

}  // namespace velto::shell
