// Test builds only: a test script drives the running program through a FIFO
// "entree" in the folder named by VELTO_PILOTE_ESSAIS, one JSON request a line,
// and reads one JSON answer a line appended to "sortie" in the same folder.
//   {"id":1,"fenetre":"main","js":"return await velto.invoke('platform_info')"}
//   {"id":2,"etat":"main"}            -> {"visible":…,"minimisee":…}
//   {"id":3,"ouvrir":"autre","adresse":"http://127.0.0.1:8000/"}
//   {"id":4,"operations":true}  -> [{"nom":"window|minimize","accordee":true,"offerte":true},…]
//   {"id":5,"fenetres":true}    -> [{"label":"main","titre":…,"largeur":…,"hauteur":…,"visible":…,"xid":…},…]
//   {"id":6,"emettre":"cloud-telechargement","charge":{…}}  -> true, once emitted
//   {"id":7,"cacher":"main"}    -> true, once hidden
//   {"id":8,"alerte":{"boite":…,"titre":…,"lignes":[…,…],"messageId":…},"son":true}
//                               -> true, the new-mail notification started
//   {"id":9,"silence":"alice@courriel.test"} -> whether the watcher would keep
//                               quiet for that box now (asked from another thread)
//   {"id":10,"choix":["/a"]}    -> true; from then on the folder chooser answers
//                               these paths (null: cancelled) and traces "choix {title}"
// It also appends {"trace":…} lines as things happen: "appel {name}" for each
// call the bridge hands to the dispatcher, "montree main" when main is mapped.
// Release builds compile it to nothing.
#include <fcntl.h>
#include <glib-unix.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <cstdint>
#include <cstdlib>
#include <future>
#include <optional>
#include <string>
#include <thread>

#include "alerte_mail/avis.hpp"
#include "alerte_mail/veille.hpp"

#include "commun/json.hpp"
#include "configuration/noms_operations.hpp"
#include "configuration/permissions.hpp"
#include "socle/dialogues.hpp"
#include "shell/gui/lancement.hpp"
#include "velto/reglages.hpp"

namespace velto::shell {

namespace {

// State of the driver, created once and kept for the rest of the process, since GLib callbacks,
// the folder chooser and a detached thread all hold pointers to it.
struct Pilote {
  vue::Application* app;
  std::string dossier;
  int fd = -1;
  // Bytes read but not yet handled; an unfinished line waits here for the next read.
  std::string tampon;
};

// Writes one answer line, with either `ok` or `erreur` given by the caller and the other null. The
// request's id is echoed so that the script can match answers that arrive out of order, as those
// of "js" and "silence" may.
void repondre(Pilote* p, const Json& id, const Json* ok, const std::string* erreur) {
  Json r = Json::object();
  r["id"] = id;
  if (ok) r["ok"] = *ok;
  if (erreur) r["erreur"] = *erreur;
  std::string ligne = ecrire_json(r) + "\n";
  // Opened for each line and in append mode, so the line lands at the current end of the file even
  // when another thread answers.
  int fd = ::open((p->dossier + "/sortie").c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return;
  (void)!::write(fd, ligne.data(), ligne.size());
  ::close(fd);
}

// Stays null until the FIFO is open; the trace callers test it and write nothing before then.
Pilote* g_pilote = nullptr;

// Shares the "sortie" file with the answers. A trace has a "trace" key and no "id", which is how a
// reader tells them apart.
void ecrire_trace(Pilote* p, const std::string& texte) {
  Json r = Json::object();
  r["trace"] = texte;
  std::string ligne = ecrire_json(r) + "\n";
  int fd = ::open((p->dossier + "/sortie").c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return;
  (void)!::write(fd, ligne.data(), ligne.size());
  ::close(fd);
}

void sur_affichage(GtkWidget*, gpointer) {
  if (g_pilote) ecrire_trace(g_pilote, "montree main");
}

// Carries the request's id across the asynchronous script call; allocated by traiter and deleted
// by fin_js.
struct Attente {
  Pilote* p;
  Json id;
};

// Completes a "js" request once the script, including any promise it awaits, has settled. A null
// value means it failed, and the error's message is answered instead.
void fin_js(GObject* source, GAsyncResult* res, gpointer data) {
  auto* a = static_cast<Attente*>(data);
  GError* err = nullptr;
  JSCValue* v = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), res, &err);
  if (!v) {
    std::string m = err ? err->message : "?";
    g_clear_error(&err);
    repondre(a->p, a->id, nullptr, &m);
  } else {
    Json valeur(nullptr);
    // undefined has no JSON form, so it is answered as null, as is a value that cannot be
    // converted or read back.
    if (!jsc_value_is_undefined(v)) {
      gchar* t = jsc_value_to_json(v, 0);
      if (t) {
        auto j = lire_json(t);
        if (j) valeur = *j;
      }
      g_free(t);
    }
    g_object_unref(v);
    repondre(a->p, a->id, &valeur, nullptr);
  }
  delete a;
}

// Handles one request line on the GUI thread. A line that is not a JSON object is dropped without
// an answer. The first key matched in the chain decides: a request holding both "js" and "etat"
// only runs the script.
void traiter(Pilote* p, const std::string& ligne) {
  auto j = lire_json(ligne);
  if (!j || !j->is_object()) return;
  // Kept as JSON, so a number or a string comes back in the form it was sent; an absent id becomes
  // null.
  Json id = j->value("id", Json(nullptr));
  auto erreur = [&](std::string m) { repondre(p, id, nullptr, &m); };
  if (j->contains("js")) {
    auto* f = p->app->fenetre(j->value("fenetre", std::string("main")));
    if (!f) return erreur("pas de fenêtre");
    std::string corps = (*j)["js"].get<std::string>();
    // The text is a function body, which is why a script uses `return` and may use `await`. The
    // length -1 means the string ends at its null byte, and the null world name runs it in the
    // page's own script world. The answer comes later, from fin_js.
    webkit_web_view_call_async_javascript_function(WEBKIT_WEB_VIEW(f->vue_web()), corps.c_str(), -1, nullptr,
                                                   nullptr, nullptr, nullptr, fin_js, new Attente{p, id});
  } else if (j->contains("etat")) {
    auto* f = p->app->fenetre((*j)["etat"].get<std::string>());
    Json r = Json::object();
    // An unknown label is still answered, with "existe" false and the other fields at false or
    // empty.
    r["existe"] = f != nullptr;
    bool visible = f && f->visible();
    r["visible"] = visible;
    bool minimisee = false;
    // The iconified state is read only for a visible window, so a hidden one reports "minimisee"
    // false. The GdkWindow is null until the widget is realised.
    if (f && visible) {
      GdkWindow* w = gtk_widget_get_window(GTK_WIDGET(f->fenetre_gtk()));
      minimisee = w && (gdk_window_get_state(w) & GDK_WINDOW_STATE_ICONIFIED);
    }
    r["minimisee"] = minimisee;
    r["focus"] = f && f->a_le_focus();
    r["adresse"] = f ? f->adresse() : "";
    repondre(p, id, &r, nullptr);
  } else if (j->contains("operations")) {
    // Every operation the layer knows, whether the grants hold it for "main"
    // and whether the layer offers it.
    Json r = Json::array();
    // Grants are checked as if the call came from the application's own content in the window
    // "main".
    const configuration::permissions::Appelant principale{"main", "main",
                                                          configuration::permissions::Origine::Application};
    for (const auto& n : configuration::noms_operations()) {
      // The same operation has two spellings: "window|minimize" is the form under which it is
      // registered, while the grants are looked up by facility and name joined with a colon.
      auto nom = std::string(n.greffon) + "|" + std::string(n.operation);
      auto table = std::string(n.facilite) + ":" + std::string(n.nom);
      r.push_back(Json{{"nom", nom},
                       {"accordee", configuration::permissions::verifier_operation(table, principale).has_value()},
                       {"offerte", p->app->operation_enregistree(nom)}});
    }
    repondre(p, id, &r, nullptr);
  } else if (j->contains("fenetres")) {
    // Every window that exists, with its title and its inner size in logical pixels.
    Json r = Json::array();
    for (const auto& label : p->app->labels_fenetres()) {
      auto* f = p->app->fenetre(label);
      if (!f) continue;
      gint l = 0, h = 0;
      gtk_window_get_size(GTK_WINDOW(f->fenetre_gtk()), &l, &h);
      const char* titre = gtk_window_get_title(GTK_WINDOW(f->fenetre_gtk()));
      GdkWindow* g = gtk_widget_get_window(GTK_WIDGET(f->fenetre_gtk()));
      Json xid(nullptr);
      // Only an X11 window has an XID; on another GDK backend, or before the window is realised,
      // the field stays null.
      if (g && GDK_IS_X11_WINDOW(g)) xid = static_cast<std::uint64_t>(gdk_x11_window_get_xid(g));
      r.push_back(Json{{"label", label}, {"titre", titre ? titre : ""}, {"largeur", l}, {"hauteur", h},
                       {"visible", f->visible()}, {"xid", xid}});
    }
    repondre(p, id, &r, nullptr);
  } else if (j->contains("emettre")) {
    p->app->emettre((*j)["emettre"].get<std::string>(), j->value("charge", Json(nullptr)));
    Json r(true);
    repondre(p, id, &r, nullptr);
  } else if (j->contains("choix")) {
    // No value stands for a cancelled dialog, while an empty array gives a list with no paths.
    // Elements that are not strings are skipped: ["/a", 3] gives only "/a".
    std::optional<std::vector<std::string>> chemins;
    if ((*j)["choix"].is_array()) {
      chemins.emplace();
      for (const auto& c : (*j)["choix"])
        if (c.is_string()) chemins->push_back(c.get<std::string>());
    }
    // Replaces the process-wide folder chooser, so no dialog opens. The closure owns a copy of the
    // paths and can answer repeatedly.
    socle::dialogues().choisir_dossiers = [p, chemins](socle::OptionsDialogue o) {
      ecrire_trace(p, "choix " + o.titre);
      std::promise<socle::ReponseChemins> reponse;
      // The promise is fulfilled before its future is returned, so the caller finds the answer
      // ready.
      reponse.set_value(chemins);
      return reponse.get_future();
    };
    Json r(true);
    repondre(p, id, &r, nullptr);
  } else if (j->contains("cacher")) {
    // An unknown label is ignored and still answered true.
    if (auto* f = p->app->fenetre((*j)["cacher"].get<std::string>())) f->cacher();
    Json r(true);
    repondre(p, id, &r, nullptr);
  } else if (j->contains("alerte") || j->contains("silence")) {
    auto* veille = alerte_mail::veille_alertes();
    if (!veille) return erreur("pas de veille");
    if (j->contains("silence")) {
      // The id and the mailbox are copied because the detached thread may outlive this call and
      // its locals; p and veille are plain pointers and must stay valid until it has answered.
      std::thread([p, id, veille, boite = (*j)["silence"].get<std::string>()] {
        Json r(alerte_mail::regle_de_silence(*veille, boite));
        repondre(p, id, &r, nullptr);
      }).detach();
      return;
    }
    const Json& a = (*j)["alerte"];
    // The size is checked before the two lines are indexed below.
    if (!a.is_object() || !a.contains("lignes") || !a["lignes"].is_array() || a["lignes"].size() != 2)
      return erreur("alerte : titre, boite et deux lignes attendus");
    alerte_mail::ContenuAvis c{a.value("titre", std::string()),
                               {a["lignes"][0].get<std::string>(), a["lignes"][1].get<std::string>()},
                               std::nullopt};
    if (a.contains("messageId") && a["messageId"].is_string()) c.message_id = a["messageId"].get<std::string>();
    // "son" is read from the request itself, not from the "alerte" object, and defaults to true.
    alerte_mail::lancer_avis(c, j->value("son", true), a.value("boite", std::string()), veille->application);
    Json r(true);
    repondre(p, id, &r, nullptr);
  } else if (j->contains("ouvrir")) {
    configuration::DefinitionFenetre d;
    // The label also serves as the title; without "adresse" the window opens about:blank.
    d.label = (*j)["ouvrir"].get<std::string>();
    d.titre = d.label;
    d.largeur = 400;
    d.hauteur = 300;
    d.visible = true;
    vue::OptionsFenetre o;
    o.adresse_distante = j->value("adresse", std::string("about:blank"));
    auto f = p->app->creer_fenetre(d, o);
    if (!f) return erreur(f.error());
    Json r(true);
    repondre(p, id, &r, nullptr);
  }
}

// Called by the main loop when the FIFO has data. It empties the FIFO into the buffer, then
// handles every complete line, so one call may serve several requests or none.
gboolean lire(gint fd, GIOCondition, gpointer data) {
  auto* p = static_cast<Pilote*>(data);
  char b[4096];
  while (true) {
    ssize_t n = ::read(fd, b, sizeof b);
    // The descriptor is non-blocking: once the FIFO is empty, read returns -1 and the loop ends
    // instead of stalling the GUI thread.
    if (n <= 0) break;
    p->tampon.append(b, static_cast<std::size_t>(n));
  }
  std::size_t pos;
  // With {"id":1} and a newline followed by {"id" in the buffer, the first line is handled and
  // {"id" stays until its end arrives.
  while ((pos = p->tampon.find('\n')) != std::string::npos) {
    std::string ligne = p->tampon.substr(0, pos);
    p->tampon.erase(0, pos + 1);
    traiter(p, ligne);
  }
  // Keeps the watch installed for the next request.
  return G_SOURCE_CONTINUE;
}

}  // namespace

void tracer_appel_essai(const std::string& nom) {
  // This function is not a template, so both branches must still compile in every build, even
  // though only one is kept.
  if constexpr (reglages::essais) {
    if (g_pilote) ecrire_trace(g_pilote, "appel " + nom);
  } else {
    (void)nom;
  }
}

void demarrer_pilote_essais(vue::Application& app) {
  if constexpr (reglages::essais) {
    const char* dossier = std::getenv("VELTO_PILOTE_ESSAIS");
    // An unset or empty variable leaves the driver off even in a test build.
    if (!dossier || !*dossier) return;
    auto* p = new Pilote{&app, dossier};
    // On Linux, opening a FIFO for reading and writing succeeds without waiting for a writer. The
    // process also holds a write end itself, so a script that closes its side causes no end of
    // file and can connect again.
    p->fd = ::open((p->dossier + "/entree").c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (p->fd < 0) return;
    g_unix_fd_add(p->fd, G_IO_IN, lire, p);
    // Set only after the FIFO has opened, so traces begin here.
    g_pilote = p;
    // The windows exist once the loop turns.
    g_idle_add(
        [](gpointer data) -> gboolean {
          auto* pp = static_cast<Pilote*>(data);
          if (auto* f = pp->app->fenetre("main")) {
            g_signal_connect(f->fenetre_gtk(), "map", G_CALLBACK(sur_affichage), nullptr);
            // If "main" was mapped before the signal was connected, that "map" has been missed, so
            // its trace is written now.
            if (f->visible()) ecrire_trace(pp, "montree main");
          }
          // The idle callback runs once; the connected signal reports later mappings.
          return G_SOURCE_REMOVE;
        },
        p);
  } else {
    (void)app;
  }
}

}  // namespace velto::shell
