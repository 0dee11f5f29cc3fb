// The shell's plugins: opener, notifications, system information, dialogs,
// HTTP for the interface, process, updater, window state, global shortcuts and
// start at login, each with the operations the interface may reach.
#include "shell/gui/plugin_greffons.hpp"

#include <gtk/gtk.h>

#include <chrono>
#include <future>
#include <mutex>
#include <optional>

#include "commun/runtime.hpp"
#include "shell/crochets_sortie.hpp"
#include "shell/demarrage_session.hpp"
#include "shell/dialogues.hpp"
#include "shell/etat_fenetre.hpp"
#include "shell/gui/emplacements.hpp"
#include "shell/recuperation_http.hpp"
#include "shell/mise_a_jour.hpp"
#include "shell/notifications.hpp"
#include "shell/ouvreur.hpp"
#include "shell/processus.hpp"
#include "shell/systeme.hpp"

namespace velto::shell {

namespace {

using vue::Application;
using vue::Appelant;

// Runs blocking work on the runtime's blocking pool while the GUI loop keeps
// turning (plugin operations are called on the GUI thread).
template <typename F>
auto sans_bloquer(F travail) {
  // The caller waits here while other sources of the default context are dispatched, so another
  // plugin operation can start on this same thread before this one returns. Callers must therefore
  // hold no lock across the call and must expect shared state to have changed afterwards.
  auto f = Runtime::partage().bloquant([t = std::move(travail)]() mutable {
    auto r = t();
    // Cuts short the wait of the loop below. It runs before the task has returned, so the loop may
    // wake, find the future not yet ready and go back to sleep.
    g_main_context_wakeup(nullptr);
    return r;
  });
  // Bounds that sleep: a blocking iteration returns only once something wakes the context, and the
  // timer does so about every 50 ms. Without it, a wakeup that came just before the future became
  // ready could leave the loop waiting on an idle interface.
  guint reveil = g_timeout_add(50, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr);
  while (f.wait_for(std::chrono::seconds(0)) != std::future_status::ready) g_main_context_iteration(nullptr, TRUE);
  // The timer goes before the result is taken, so it does not outlive the call even if get()
  // rethrows an exception from the work.
  g_source_remove(reveil);
  return f.get();
}

// A missing key and a value of another type give the same error, which names the key. An empty
// text passes.
Resultat<std::string> texte(const Json& a, const char* cle) {
  const Json* v = membre(a, cle);
  if (!v || !v->is_string()) return std::unexpected(fmt::format("« {} » est attendu (un texte).", cle));
  return v->get<std::string>();
}

// A value of the wrong type counts as absent, so the caller's default applies: {"genre": 3} shows
// the same dialog as no "genre" at all.
std::optional<std::string> texte_opt(const Json& a, const char* cle) {
  const Json* v = membre(a, cle);
  if (!v || !v->is_string()) return std::nullopt;
  return v->get<std::string>();
}

Resultat<std::uint64_t> identifiant(const Json& a) {
  const Json* v = membre(a, "id");
  if (!v) return std::unexpected(std::string("« id » est attendu."));
  auto n = json_u64(*v);
  if (!n) return std::unexpected(n.error());
  return *n;
}

// Turns an outcome without a value into a reply: success becomes JSON null, an error keeps its
// text.
ReponseCommande vide(Resultat<void> r) {
  if (!r) return std::unexpected(r.error());
  return Json(nullptr);
}

// Null when there is no "main" window; GTK then shows the dialog without a parent.
GtkWindow* parent(Application& app) {
  auto* f = app.fenetre("main");
  return f ? GTK_WINDOW(f->fenetre_gtk()) : nullptr;
}

// ---- dialogs

void ajouter_filtres(GtkFileChooser* c, const std::vector<FiltreFichiers>& filtres) {
  for (const auto& f : filtres) {
    GtkFileFilter* ff = gtk_file_filter_new();
    gtk_file_filter_set_name(ff, f.nom.c_str());
    // Extensions come without their dot: "png" gives the pattern "*.png", while ".png" would give
    // "*..png" and miss the usual files.
    for (const auto& e : f.extensions) gtk_file_filter_add_pattern(ff, ("*." + e).c_str());
    // The new filter holds a floating reference which the chooser takes over, so nothing here has
    // to release it.
    gtk_file_chooser_add_filter(c, ff);
  }
}

// Shows a file chooser on the GUI thread; `fin` receives the chosen local
// paths, nullopt when cancelled, or an error when no answer could be had.
void choisir(Application* app, GtkFileChooserAction action, OptionsDialogue o, std::function<void(ReponseChemins)> fin) {
  // Options and callback move into the closure because the caller may have returned long before
  // the GUI thread runs it.
  vue::sur_fil_gui([app, action, o = std::move(o), fin = std::move(fin)] {
    // The native chooser is a plain object, not a widget: the reference made here belongs to this
    // code and is dropped by the response handler. Null labels leave GTK's default buttons.
    GtkFileChooserNative* d = gtk_file_chooser_native_new(o.titre.c_str(), parent(*app), action, nullptr, nullptr);
    auto* c = GTK_FILE_CHOOSER(d);
    // Saving names one destination, so a request for several files is ignored for that action.
    gtk_file_chooser_set_select_multiple(c, o.multiple && action != GTK_FILE_CHOOSER_ACTION_SAVE);
    gtk_file_chooser_set_local_only(c, TRUE);
    if (action == GTK_FILE_CHOOSER_ACTION_SAVE) gtk_file_chooser_set_do_overwrite_confirmation(c, TRUE);
    if (o.dossier_depart) gtk_file_chooser_set_current_folder(c, o.dossier_depart->c_str());
    if (o.nom_propose) gtk_file_chooser_set_current_name(c, o.nom_propose->c_str());
    ajouter_filtres(c, o.filtres);
    // What the response handler and the closure's destroy notifier share. `repondu` makes sure
    // `fin` is called once: the callbacks given by installer_dialogues_natifs fulfil a promise,
    // and a second set_value would throw.
    struct Suite {
      std::function<void(ReponseChemins)> fin;
      bool repondu = false;
    };
    auto* s = new Suite{fin};
    // Connected with a destroy notifier, so the state is freed with the handler whichever way the
    // dialog ends.
    g_signal_connect_data(
        d, "response",
        G_CALLBACK(+[](GtkNativeDialog* dlg, gint reponse, gpointer p) {
          auto* s = static_cast<Suite*>(p);
          if (s->repondu) return;
          s->repondu = true;
          // Any response but ACCEPT, closing the window included, counts as a cancellation and not
          // as an error.
          if (reponse != GTK_RESPONSE_ACCEPT) {
            s->fin(std::optional<std::vector<std::string>>());
          } else {
            std::vector<std::string> chemins;
            bool distant = false;
            GSList* fichiers = gtk_file_chooser_get_files(GTK_FILE_CHOOSER(dlg));
            for (GSList* l = fichiers; l; l = l->next) {
              // Null for a file that has no local path. One such file refuses the whole selection:
              // two local files and one remote one give the error, not a list of two.
              gchar* chemin = g_file_get_path(G_FILE(l->data));
              if (chemin) {
                chemins.emplace_back(chemin);
              } else {
                distant = true;
              }
              g_free(chemin);
            }
            // GTK hands over both the list and a reference on each file, so both are released
            // here.
            g_slist_free_full(fichiers, g_object_unref);
            if (distant)
              s->fin(std::unexpected(std::string("Le fichier choisi n’est pas un fichier de cet ordinateur.")));
            else
              s->fin(std::optional(std::move(chemins)));
          }
          // Drops the reference taken at creation. When it is the last, the handler is
          // disconnected and the notifier below deletes the state, so nothing may use the state
          // after this.
          g_object_unref(dlg);
        }),
        s,
        +[](gpointer p, GClosure*) {
          auto* s = static_cast<Suite*>(p);
          // Reached without an answer if the dialog is destroyed before any response. Reporting an
          // error keeps a thread waiting on the future from blocking forever.
          if (!s->repondu) s->fin(std::unexpected(std::string("Le dialogue s’est fermé sans réponse.")));
          delete s;
        },
        G_CONNECT_DEFAULT);
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(d), TRUE);
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(d));
  });
}

// ---- window state

EtatFenetre lire_etat_gtk(vue::Fenetre& f) {
  EtatFenetre e;
  auto* w = GTK_WINDOW(f.fenetre_gtk());
  gtk_window_get_size(w, &e.largeur, &e.hauteur);
  gtk_window_get_position(w, &e.x, &e.y);
  e.visible = gtk_widget_get_visible(GTK_WIDGET(w));
  e.decorations = gtk_window_get_decorated(w);
  // A window not yet realized has no GdkWindow; the two flags then keep the initial values of
  // EtatFenetre.
  if (GdkWindow* g = gtk_widget_get_window(GTK_WIDGET(w))) {
    auto etat = gdk_window_get_state(g);
    e.maximisee = etat & GDK_WINDOW_STATE_MAXIMIZED;
    e.plein_ecran = etat & GDK_WINDOW_STATE_FULLSCREEN;
  }
  return e;
}

}  // namespace

void restaurer_etat_fenetre(vue::Fenetre& f) {
  auto e = etat_enregistre(f.label());
  // Without a recorded state, or before the GTK window exists, the window is left as it is.
  if (!e || !f.fenetre_gtk()) return;
  auto* w = GTK_WINDOW(f.fenetre_gtk());
  // Plain size and position are requested before maximizing or going fullscreen, so that they are
  // the geometry to come back to when the window leaves those states.
  gtk_window_resize(w, e->largeur, e->hauteur);
  gtk_window_move(w, e->x, e->y);
  gtk_window_set_decorated(w, e->decorations);
  if (e->maximisee) gtk_window_maximize(w);
  if (e->plein_ecran) gtk_window_fullscreen(w);
  // Showing comes last, so a window that was hidden appears with its restored geometry instead of
  // jumping to it.
  if (afficher_a_la_restauration(f.label(), *e)) f.montrer();
}

void enregistrer_etats_fenetres(Application& app) {
  // Only "main" is recorded. A failed write is deliberately discarded, so it cannot hold up the
  // exit or the restart that called for it.
  for (const char* label : {"main"})
    if (auto* f = app.fenetre(label); f && f->fenetre_gtk()) (void)enregistrer_etat_fenetre(label, lire_etat_gtk(*f));
}

void installer_dialogues_natifs(Application& app) {
  // The functions installed below keep this pointer after the call returns, so the application
  // must outlive their use.
  auto* a = &app;
  // Adapts the callback style of `choisir` to a future. The chooser needs the GUI loop to answer,
  // so a caller must not block the GUI thread on that future; the operations below wait for it on
  // the pool through sans_bloquer.
  auto avec_promesse = [a](GtkFileChooserAction action) {
    return [a, action](OptionsDialogue o) {
      // Shared because std::function needs a copyable callback and a promise can only be moved.
      auto p = std::make_shared<std::promise<ReponseChemins>>();
      auto f = p->get_future();
      choisir(a, action, std::move(o), [p](ReponseChemins r) { p->set_value(std::move(r)); });
      return f;
    };
  };
  dialogues().ouvrir_fichiers = avec_promesse(GTK_FILE_CHOOSER_ACTION_OPEN);
  dialogues().choisir_dossiers = avec_promesse(GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER);
  dialogues().enregistrer = [a](OptionsDialogue o) {
    auto p = std::make_shared<std::promise<ReponseChemin>>();
    auto f = p->get_future();
    choisir(a, GTK_FILE_CHOOSER_ACTION_SAVE, std::move(o), [p](ReponseChemins r) {
      if (!r) return p->set_value(std::unexpected(r.error()));
      // A cancelled dialog and an empty list both become "no path"; otherwise the first path is
      // the answer.
      if (!*r || (*r)->empty()) return p->set_value(std::optional<std::string>());
      p->set_value(std::optional<std::string>((**r)[0]));
    });
    return f;
  };
}

vue::Greffon greffon_ouvreur() {
  return {"opener", [](Application& app) -> Resultat<void> {
            app.enregistrer_operation("opener|open_url", [](const Appelant&, const Json& a) -> ReponseCommande {
              auto adresse = texte(a, "adresse");
              if (!adresse) return std::unexpected(adresse.error());
              // The opening runs on the pool, and the reply leaves only once it has finished, so a
              // failure reaches the interface as the error of this call.
              return vide(sans_bloquer([adresse = *adresse] { return ouvrir_adresse(adresse); }));
            });
            app.enregistrer_operation("opener|open_path", [](const Appelant&, const Json& a) -> ReponseCommande {
              auto chemin = texte(a, "chemin");
              if (!chemin) return std::unexpected(chemin.error());
              return vide(sans_bloquer([c = *chemin] { return ouvrir_chemin(c); }));
            });
            app.enregistrer_operation("opener|reveal_item_in_dir", [](const Appelant&, const Json& a) -> ReponseCommande {
              auto chemin = texte(a, "chemin");
              if (!chemin) return std::unexpected(chemin.error());
              return vide(sans_bloquer([c = *chemin] { return reveler_chemin(c); }));
            });
            return {};
          }};
}

vue::Greffon greffon_notifications() {
  return {"notification", [](Application& app) -> Resultat<void> {
            // Nothing is asked of the desktop: these operations answer that permission is granted,
            // whatever the session's own notification settings.
            for (const char* op : {"notification|is_permission_granted", "notification|check_permissions"})
              app.enregistrer_operation(op, [](const Appelant&, const Json&) -> ReponseCommande { return Json(true); });
            for (const char* op : {"notification|request_permission", "notification|permission_state"})
              app.enregistrer_operation(op, [](const Appelant&, const Json&) -> ReponseCommande {
                return Json("granted");
              });
            auto* a = &app;
            for (const char* op : {"notification|notify", "notification|show"})
              app.enregistrer_operation(op, [a](const Appelant&, const Json& args) -> ReponseCommande {
                auto titre = texte(args, "titre");
                if (!titre) return std::unexpected(titre.error());
                // Only the title is required; body and icon fall back to empty texts.
                Notification n{*titre, texte_opt(args, "corps").value_or(""), texte_opt(args, "icone").value_or(""),
                               {}, -1, true};
                // Each action is a pair of texts. Entries of another shape are skipped without an
                // error: [["a", "Ouvrir"], ["b"]] keeps the first alone.
                if (const Json* acts = membre(args, "actions"); acts && acts->is_array())
                  for (const auto& x : *acts)
                    if (x.is_array() && x.size() == 2 && x[0].is_string() && x[1].is_string())
                      n.actions.emplace_back(x[0].get<std::string>(), x[1].get<std::string>());
                auto id = sans_bloquer([n, a] {
                  return notifier(n, [a](const IssueNotification& i) {
                    // The callback can come long after the operation has replied with its id. The
                    // event then carries either "action" with the action's text or "fermee" with
                    // the reason, and the interface tells the two apart by the key present.
                    Json charge = i.genre == IssueNotification::Genre::Action
                                      ? Json{{"action", i.action}}
                                      : Json{{"fermee", i.raison}};
                    a->emettre("velto://notification", charge);
                  });
                });
                if (!id) return std::unexpected(id.error());
                return Json(*id);
              });
            return {};
          }};
}

vue::Greffon greffon_infos_systeme() {
  return {"os", [](Application& app) -> Resultat<void> {
            using Lecteur = std::string (*)(const InfosSysteme&);
            // Lambdas without captures convert to plain function pointers, so the operations
            // registered below can copy them and outlive this local table.
            const std::pair<const char*, Lecteur> ops[] = {
                {"os|arch", [](const InfosSysteme& i) { return i.architecture; }},
                {"os|exe_extension", [](const InfosSysteme& i) { return i.extension_executables; }},
                {"os|family", [](const InfosSysteme& i) { return i.famille; }},
                {"os|locale", [](const InfosSysteme& i) { return i.langue; }},
                {"os|os_type", [](const InfosSysteme& i) { return i.type; }},
                {"os|platform", [](const InfosSysteme& i) { return i.plateforme; }},
                {"os|version", [](const InfosSysteme& i) { return i.version; }},
            };
            for (auto [nom, lire] : ops)
              app.enregistrer_operation(nom, [lire](const Appelant&, const Json&) -> ReponseCommande {
                return Json(lire(infos_systeme()));
              });
            app.enregistrer_operation("os|hostname", [](const Appelant&, const Json&) -> ReponseCommande {
              // The buffer starts zeroed and gethostname is offered 255 of its 256 bytes, so the
              // last one stays zero and the text is terminated even when a long name is cut.
              char n[256] = {};
              ::gethostname(n, sizeof n - 1);
              return Json(std::string(n));
            });
            return {};
          }};
}

vue::Greffon greffon_dialogues() {
  return {"dialog", [](Application& app) -> Resultat<void> {
            // Must come before any use of "dialog|save" and "dialog|open", which call the
            // functions installed here.
            installer_dialogues_natifs(app);
            auto* a = &app;
            app.enregistrer_operation("dialog|message", [a](const Appelant&, const Json& args) -> ReponseCommande {
              auto message = texte(args, "message");
              if (!message) return std::unexpected(message.error());
              auto genre = texte_opt(args, "genre").value_or("info");
              // Both kinds get OK and Cancel buttons; the others get OK alone. An unknown kind is
              // shown as information.
              bool question = genre == "question" || genre == "confirmation";
              // The message goes through "%s" because GTK takes a printf format here: a text such
              // as "100 %" must not be read as one.
              GtkWidget* d = gtk_message_dialog_new(
                  parent(*a), GTK_DIALOG_MODAL,
                  genre == "erreur" ? GTK_MESSAGE_ERROR : genre == "avertissement" ? GTK_MESSAGE_WARNING
                                                      : question              ? GTK_MESSAGE_QUESTION
                                                                              : GTK_MESSAGE_INFO,
                  question ? GTK_BUTTONS_OK_CANCEL : GTK_BUTTONS_OK, "%s", message->c_str());
              if (auto t = texte_opt(args, "titre")) gtk_window_set_title(GTK_WINDOW(d), t->c_str());
              // Runs a nested main loop until the user answers, so the interface keeps turning
              // while this operation waits.
              gint r = gtk_dialog_run(GTK_DIALOG(d));
              gtk_widget_destroy(d);
              // Cancel or closing the window gives false, even for a plain message that only has
              // an OK button.
              return Json(r == GTK_RESPONSE_OK);
            });
            app.enregistrer_operation("dialog|save", [](const Appelant&, const Json& args) -> ReponseCommande {
              OptionsDialogue o;
              o.titre = texte_opt(args, "titre").value_or("");
              o.nom_propose = texte_opt(args, "nom_propose");
              // Waiting on the pool is what lets this work: the chooser is shown and answered on
              // the GUI thread, which would be stuck if it blocked on the future itself.
              auto r = sans_bloquer([o] { return dialogues().enregistrer(o).get(); });
              if (!r) return std::unexpected(r.error());
              return *r ? Json(**r) : Json(nullptr);
            });
            app.enregistrer_operation("dialog|open", [](const Appelant&, const Json& args) -> ReponseCommande {
              OptionsDialogue o;
              o.titre = texte_opt(args, "titre").value_or("");
              auto r = sans_bloquer([o] { return dialogues().ouvrir_fichiers(o).get(); });
              if (!r) return std::unexpected(r.error());
              // The answer is an array even for a single file, and null when cancelled.
              return *r ? Json(**r) : Json(nullptr);
            });
            return {};
          }};
}

vue::Greffon greffon_http() {
  return {"http", [](Application& app) -> Resultat<void> {
            app.enregistrer_operation("http|fetch", [](const Appelant&, const Json& args) -> ReponseCommande {
              auto* client = client_http_interface();
              if (!client) return std::unexpected(std::string("Le dossier de l’application est introuvable."));
              RequeteHttp r;
              auto adresse = texte(args, "adresse");
              if (!adresse) return std::unexpected(adresse.error());
              r.adresse = *adresse;
              r.methode = texte_opt(args, "methode").value_or("GET");
              r.corps = texte_opt(args, "corps");
              if (const Json* e = membre(args, "entetes"); e && e->is_array())
                for (const auto& x : *e)
                  if (x.is_array() && x.size() == 2 && x[0].is_string() && x[1].is_string())
                    r.entetes.emplace_back(x[0].get<std::string>(), x[1].get<std::string>());
              // Nothing is sent by this operation: it replies with an id, which the interface
              // passes to "http|fetch_send" and then to "http|fetch_read_body", or to one of the
              // cancel operations.
              auto id = client->preparer(std::move(r));
              if (!id) return std::unexpected(id.error());
              return Json(*id);
            });
            app.enregistrer_operation("http|fetch_send", [](const Appelant&, const Json& args) -> ReponseCommande {
              auto id = identifiant(args);
              auto* client = client_http_interface();
              // An unreadable id and an absent client give the same message; the more precise
              // error of `identifiant` is dropped.
              if (!id || !client) return std::unexpected(std::string("Requête inconnue."));
              auto r = sans_bloquer([client, id = *id] { return client->envoyer(id); });
              if (!r) return std::unexpected(r.error());
              Json entetes = Json::array();
              // Headers go back as a list of pairs, not as an object, so a name that appears
              // twice, as "set-cookie" can, keeps both values and their order.
              for (const auto& [n, v] : r->entetes) entetes.push_back(Json::array({n, v}));
              return Json{{"statut", r->statut}, {"entetes", entetes}, {"adresse", r->adresse}};
            });
            app.enregistrer_operation("http|fetch_read_body", [](const Appelant&, const Json& args) -> ReponseCommande {
              auto id = identifiant(args);
              auto* client = client_http_interface();
              if (!id || !client) return std::unexpected(std::string("Requête inconnue."));
              auto c = client->lire_corps(*id);
              if (!c) return std::unexpected(c.error());
              // The body is returned as raw bytes rather than JSON, so binary content needs no
              // text encoding.
              return Octets{std::move(*c)};
            });
            for (const char* op : {"http|fetch_cancel", "http|fetch_cancel_body"})
              app.enregistrer_operation(op, [](const Appelant&, const Json& args) -> ReponseCommande {
                auto id = identifiant(args);
                // Cancelling succeeds in every case: a missing or unreadable id, or no client,
                // simply does nothing.
                if (id)
                  if (auto* client = client_http_interface()) client->annuler(*id);
                return Json(nullptr);
              });
            return {};
          }};
}

vue::Greffon greffon_processus() {
  return {"process", [](Application& app) -> Resultat<void> {
            auto* a = &app;
            app.enregistrer_operation("process|exit", [a](const Appelant&, const Json& args) -> ReponseCommande {
              // A missing code, or one that does not convert to a 32-bit integer, leaves 0.
              int code = 0;
              if (const Json* c = membre(args, "code"))
                if (auto n = json_i32(*c)) code = *n;
              a->quitter(code);
              return Json(nullptr);
            });
            app.enregistrer_operation("process|restart", [a](const Appelant&, const Json&) -> ReponseCommande {
              // The window state and the exit hooks come before the restart, because no code here
              // runs after a successful one: coming back from redemarrer_processus is treated as a
              // failure.
              enregistrer_etats_fenetres(*a);
              executer_crochets_sortie();
              auto r = redemarrer_processus();
              return std::unexpected(r.error());
            });
            return {};
          }};
}

vue::Greffon greffon_mises_a_jour() {
  // Carries the update from step to step: a check fills `propose`, a download reads it and fills
  // `fichier`, an installation takes that. The mutex guards both fields.
  struct Telechargement {
    std::mutex verrou;
    std::optional<mise_a_jour::Manifeste> propose;
    std::optional<std::filesystem::path> fichier;
  };
  return {"updater", [](Application& app) -> Resultat<void> {
            // Shared ownership lets the copies of the three steps held by the registered
            // operations work on one state after this function returns.
            auto t = std::make_shared<Telechargement>();
            auto* a = &app;
            // Starts from the defaults and replaces only what the application's context fills in;
            // an empty text or list, or a maximum size of 0, keeps the default. It is evaluated
            // afresh for each check and download.
            auto reglages = [a] {
              auto r = mise_a_jour::reglages_par_defaut();
              const auto& c = a->contexte().mise_a_jour;
              if (!c.adresses.empty()) r.adresses = c.adresses;
              if (!c.cle_publique.empty()) r.cle_publique = c.cle_publique;
              if (c.taille_max_paquet) r.taille_max_paquet = c.taille_max_paquet;
              if (!a->contexte().identite.version.empty()) r.version_courante = a->contexte().identite.version;
              return r;
            };
            auto verifier = [t, reglages]() -> Resultat<std::optional<mise_a_jour::Manifeste>> {
              auto m = sans_bloquer([r = reglages()] { return mise_a_jour::verifier(r); });
              if (m) {
                // Locked only after the wait. That wait keeps dispatching operations on this
                // thread, and one of them locking the same mutex while it was held would deadlock.
                // A check that finds nothing also clears an earlier proposal; a failed check keeps
                // it.
                std::lock_guard l(t->verrou);
                t->propose = *m;
              }
              return m;
            };
            auto telecharger = [t, reglages, a]() -> Resultat<void> {
              std::optional<mise_a_jour::Manifeste> m;
              {
                std::lock_guard l(t->verrou);
                // The proposal is copied so that the lock is released before the long download; a
                // check that runs meanwhile may replace it without touching this one.
                m = t->propose;
              }
              if (!m) return std::unexpected(std::string("Aucune mise à jour n’est proposée."));
              auto f = sans_bloquer([m = *m, r = reglages(), a] {
                return mise_a_jour::telecharger(m, r, [a](std::uint64_t n, std::optional<std::uint64_t> total) {
                  // "total" is null when the size is not known, so the interface has to cope with
                  // progress without a percentage.
                  a->emettre("velto://mise-a-jour", Json{{"recus", n}, {"total", total ? Json(*total) : Json(nullptr)}});
                });
              });
              if (!f) return std::unexpected(f.error());
              std::lock_guard l(t->verrou);
              t->fichier = *f;
              return {};
            };
            auto installer = [t]() -> Resultat<void> {
              std::optional<std::filesystem::path> f;
              {
                std::lock_guard l(t->verrou);
                // Takes the file out of the shared state, so one download serves one attempt: a
                // second installation, even after a failed first, reports that nothing was
                // downloaded.
                f.swap(t->fichier);
              }
              if (!f) return std::unexpected(std::string("Aucune mise à jour n’a été téléchargée."));
              return mise_a_jour::installer(*f);
            };
            app.enregistrer_operation("updater|check", [verifier](const Appelant&, const Json&) -> ReponseCommande {
              auto m = verifier();
              if (!m) return std::unexpected(m.error());
              // Null means that the check worked and found no update; a failed check is an error
              // instead.
              if (!*m) return Json(nullptr);
              return Json{{"version", (*m)->version}, {"notes", (*m)->notes}, {"date", (*m)->date}};
            });
            app.enregistrer_operation("updater|download", [telecharger](const Appelant&, const Json&) -> ReponseCommande {
              return vide(telecharger());
            });
            app.enregistrer_operation("updater|install", [installer](const Appelant&, const Json&) -> ReponseCommande {
              return vide(installer());
            });
            app.enregistrer_operation("updater|download_and_install",
                                      [verifier, telecharger, installer](const Appelant&, const Json&) -> ReponseCommande {
                                        // The three steps run in order and the first error ends
                                        // the chain. The reply is false when there is nothing to
                                        // install and true once the installation has succeeded.
                                        auto m = verifier();
                                        if (!m) return std::unexpected(m.error());
                                        if (!*m) return Json(false);
                                        if (auto r = telecharger(); !r) return std::unexpected(r.error());
                                        if (auto r = installer(); !r) return std::unexpected(r.error());
                                        return Json(true);
                                      });
            return {};
          }};
}

vue::Greffon greffon_etat_fenetres() {
  return {"window-state", [](Application& app) -> Resultat<void> {
            auto* a = &app;
            // Registers the save for the application's exit; "process|restart" makes the same save
            // itself before it restarts.
            app.a_la_sortie([a] { enregistrer_etats_fenetres(*a); });
            return {};
          }};
}

// The facility exists; the interface holds no permission for it and the
// program registers no shortcut.
vue::Greffon greffon_raccourcis_globaux() {
  return {"global-shortcut", [](Application&) -> Resultat<void> { return {}; }};
}

vue::Greffon greffon_demarrage_session() {
  return {"autostart", [](Application& app) -> Resultat<void> {
            app.enregistrer_operation("autostart|enable", [](const Appelant&, const Json&) -> ReponseCommande {
              return vide(activer_demarrage_session());
            });
            app.enregistrer_operation("autostart|disable", [](const Appelant&, const Json&) -> ReponseCommande {
              return vide(desactiver_demarrage_session());
            });
            app.enregistrer_operation("autostart|is_enabled", [](const Appelant&, const Json&) -> ReponseCommande {
              // A state that cannot be read is an error, not false, so the interface can tell
              // "disabled" from "unknown".
              auto r = demarrage_session_actif();
              if (!r) return std::unexpected(r.error());
              return Json(*r);
            });
            return {};
          }};
}

}  // namespace velto::shell
