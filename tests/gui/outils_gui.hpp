// What the window tests share: one application per test process, built over a
// small set of test pages, a local HTTP server for remote pages, and helpers
// that turn the main loop until something happens.
#pragma once

#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "configuration/contexte.hpp"
#include "shell/gui/emplacements.hpp"
#include "socle/commandes.hpp"
#include "vue/application.hpp"
#include "vue/magasin.hpp"

namespace velto::essais {

// Pages of the application scheme in the tests (no content policy).
inline std::map<std::string, std::string>& pages() {
  static auto* p = new std::map<std::string, std::string>{
      {"/index.html", "<!doctype html><title>essai</title><p>page</p>"},
      {"/autre.html", "<!doctype html><title>autre</title><p>autre</p>"},
      {"/sans-referent.html",
       "<!doctype html><meta name=\"referrer\" content=\"no-referrer\"><title>sans référent</title><p>page</p>"},
      {"/cadre.html",
       "<!doctype html><title>cadre</title><script>window.retour = new Promise(r => addEventListener('message', e => "
       "r(e.data)));</script><iframe sandbox=\"allow-scripts\" srcdoc=\"<script>fetch('velto-ipc://ipc.localhost/"
       "platform_info', {method: 'POST', body: '{}'}).then(r => parent.postMessage('repondu ' + r.status, '*'), e => "
       "parent.postMessage('refuse', '*'));</script>\"></iframe>"},
  };
  return *p;
}

// Windows events seen by the test handler, and calls that reached the dispatcher.
struct Traces {
  std::vector<std::pair<std::string, vue::GenreEvenementFenetre>> evenements;
  int appels = 0;
  std::function<void(vue::Fenetre&, vue::EvenementFenetre&)> fenetres;
};

inline Traces& traces() {
  static auto* t = new Traces();
  return *t;
}

inline std::string dossier_essai() {
  static std::string d = [] {
    char modele[] = "/tmp/velto-gui-XXXXXX";
    std::string r = mkdtemp(modele);
    setenv("XDG_DATA_HOME", (r + "/donnees").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (r + "/config").c_str(), 1);
    setenv("XDG_CACHE_HOME", (r + "/cache").c_str(), 1);
    setenv("NO_AT_BRIDGE", "1", 1);
    return r;
  }();
  return d;
}

inline vue::Application& app() {
  static vue::Application* a = [] {
    dossier_essai();
    vue::Constructeur c;
    c.greffon(vue::greffon_magasin())
        .gestionnaire_commandes([](socle::Appel appel, socle::Repondeur r) {
          traces().appels++;
          // A handler that lets its reply channel go without answering.
          if (appel.nom == "decrire_pour_envoi") return;
          socle::repartir(std::move(appel), std::move(r));
        })
        .gestionnaire_fenetres([](vue::Fenetre& f, vue::EvenementFenetre& e) {
          traces().evenements.emplace_back(f.label(), e.genre);
          if (traces().fenetres) traces().fenetres(f, e);
        })
        .contenu([](std::string_view chemin) {
          configuration::ReponseServie r;
          auto it = pages().find(std::string(chemin));
          if (it == pages().end()) {
            r.statut = 404;
            r.type_contenu = "text/plain";
            return r;
          }
          r.type_contenu = "text/html";
          r.corps = it->second;
          return r;
        });
    auto r = c.construire(configuration::generated_context());
    if (!r) {
      ADD_FAILURE() << r.error();
      std::abort();
    }
    return *r;
  }();
  return *a;
}

// Turns the main loop until the condition holds; the ceiling only ends a wait for
// something that never comes, so it leaves room for a busy machine.
inline bool attendre_en_tournant(const std::function<bool()>& condition, std::chrono::milliseconds delai = std::chrono::seconds(60)) {
  auto fin = std::chrono::steady_clock::now() + delai;
  while (std::chrono::steady_clock::now() < fin) {
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return condition();
}

inline void laisser_tourner(std::chrono::milliseconds duree) {
  attendre_en_tournant([] { return false; }, duree);
}

inline WebKitWebView* vue_de(vue::Fenetre& f) { return WEBKIT_WEB_VIEW(f.vue_web()); }

inline bool charge(vue::Fenetre& f) {
  return attendre_en_tournant([&] { return !webkit_web_view_is_loading(vue_de(f)) && !f.adresse().empty(); });
}

// Runs `corps` as the body of an async function in the page; its value comes
// back as JSON text ("undefined" for no value), or the exception's text.
struct ResultatJs {
  bool ok = false;
  std::string texte;
};

inline ResultatJs js(vue::Fenetre& f, const std::string& corps) {
  struct Etat {
    bool fini = false;
    ResultatJs r;
  } etat;
  webkit_web_view_call_async_javascript_function(
      vue_de(f), corps.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
      [](GObject* source, GAsyncResult* res, gpointer data) {
        auto* e = static_cast<Etat*>(data);
        GError* err = nullptr;
        JSCValue* v = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), res, &err);
        if (!v) {
          e->r.texte = err ? err->message : "?";
          g_clear_error(&err);
        } else {
          e->r.ok = true;
          if (jsc_value_is_undefined(v)) {
            e->r.texte = "undefined";
          } else {
            gchar* t = jsc_value_to_json(v, 0);
            e->r.texte = t ? t : "undefined";
            g_free(t);
          }
          g_object_unref(v);
        }
        e->fini = true;
      },
      &etat);
  if (!attendre_en_tournant([&] { return etat.fini; })) ADD_FAILURE() << "no answer from the page: " << corps;
  return etat.r;
}

// The reply of a plugin operation called from the page, as JSON text, or {"erreur": text}.
inline std::string appeler(vue::Fenetre& f, const std::string& operation, const Json& args = Json::object()) {
  auto r = js(f, "try { return await velto.invoke(" + Json("plugin:" + operation).dump() + ", " + args.dump() +
                     "); } catch (e) { return {erreur: e}; }");
  EXPECT_TRUE(r.ok) << operation << ": " << r.texte;
  return r.texte;
}
// Replies compared whatever the order of their members.
using Valeur = nlohmann::json;
inline Valeur appeler_json(vue::Fenetre& f, const std::string& operation, const Json& args = Json::object()) {
  return Valeur::parse(appeler(f, operation, args));
}
inline Json erreur(const std::string& texte) { return Json{{"erreur", texte}}; }

// Tests of plugin operations under the application's grant rule, set for the
// suite and taken away after it.
class SousLaRegleDesPermissions : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    app();
    app().definir_permissions(shell::permission_operation);
  }
  static void TearDownTestSuite() { app().definir_permissions(nullptr); }
};

inline configuration::DefinitionFenetre definition(std::string label) {
  configuration::DefinitionFenetre d = configuration::generated_context().fenetres.at(0);
  d.label = std::move(label);
  return d;
}

// A plain HTTP server on 127.0.0.1 for remote pages; it turns on the main loop.
class ServeurDistant {
 public:
  explicit ServeurDistant(std::string page) : page_(std::move(page)) {
    serveur_ = soup_server_new(nullptr, nullptr);
    soup_server_add_handler(
        serveur_, nullptr,
        [](SoupServer*, SoupServerMessage* m, const char*, GHashTable*, gpointer p) {
          auto* s = static_cast<ServeurDistant*>(p);
          soup_server_message_set_status(m, 200, nullptr);
          soup_server_message_set_response(m, "text/html", SOUP_MEMORY_COPY, s->page_.data(), s->page_.size());
        },
        this, nullptr);
    GError* err = nullptr;
    if (!soup_server_listen_local(serveur_, 0, SOUP_SERVER_LISTEN_IPV4_ONLY, &err)) {
      ADD_FAILURE() << (err ? err->message : "listen");
      g_clear_error(&err);
      return;
    }
    GSList* uris = soup_server_get_uris(serveur_);
    if (uris) {
      gchar* u = g_uri_to_string(static_cast<GUri*>(uris->data));
      adresse_ = u;
      g_free(u);
    }
    g_slist_free_full(uris, reinterpret_cast<GDestroyNotify>(g_uri_unref));
  }
  ~ServeurDistant() {
    soup_server_disconnect(serveur_);
    g_object_unref(serveur_);
  }
  const std::string& adresse() const { return adresse_; }

 private:
  std::string page_;
  SoupServer* serveur_ = nullptr;
  std::string adresse_;
};

// Window "main" shown and loaded, with a rule that grants every plugin
// operation (fermer_tout({"main"}) and definir_permissions(nullptr) undo it).
inline vue::Fenetre* principale_permise() {
  app().definir_permissions([](const vue::Appelant&, std::string_view, const Json&) -> Resultat<void> { return {}; });
  vue::Fenetre* f = app().fenetre("main");
  if (!f) {
    auto r = app().creer_fenetre(definition("main"));
    if (!r) {
      ADD_FAILURE() << r.error();
      return nullptr;
    }
    f = *r;
  }
  f->montrer();
  if (!charge(*f) || !attendre_en_tournant([f] { return gtk_widget_get_mapped(GTK_WIDGET(f->fenetre_gtk())); }))
    ADD_FAILURE() << "main does not show";
  return f;
}

// Closes the windows a test opened.
inline void fermer_tout(std::initializer_list<const char*> labels) {
  for (auto* l : labels) {
    if (auto* f = app().fenetre(l)) {
      f->fermer();
      attendre_en_tournant([l] { return app().fenetre(l) == nullptr; });
    }
  }
  laisser_tourner(std::chrono::milliseconds(50));
}

}  // namespace velto::essais
