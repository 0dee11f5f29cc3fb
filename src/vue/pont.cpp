// The command bridge: who may call, the request read into a call, the reply
// written back, and plugin operations checked against the grants first.
#include "vue/application.hpp"
#include "vue/interne.hpp"

#include "commun/texte.hpp"

namespace velto::vue {

namespace {
constexpr std::string_view TEXTE_CORPS_ILLISIBLE = "Le corps de l’appel n’a pas pu être lu.";
}

Fenetre* Interne::fenetre_de_vue(WebKitWebView* vue) {
  auto* app = g_application;
  if (!app || !vue) return nullptr;
  for (auto& f : app->fenetres_)
    if (f->vue_ == vue) return f.get();
  return nullptr;
}

// The call must come from the application's own page in the top frame of
// window "main"; anything else never reaches the dispatcher.
Fenetre* Interne::appelant_admis(WebKitURISchemeRequest* req) {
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

std::vector<std::pair<std::string, std::string>> Interne::entetes_cors() {
  return {{"Access-Control-Allow-Origin", origine_application()}, {"Vary", "Origin"}};
}

bool Interne::entete_de_transport(const std::string& n) {
  static const char* liste[] = {"origin",          "referer",         "content-type", "content-length",
                                "accept",          "accept-encoding", "accept-language", "user-agent",
                                "host",            "connection",      "cache-control", "pragma",
                                "access-control-request-method", "access-control-request-headers",
                                // the bridge script's own
                                "x-velto-pont", "x-velto-pont-corps"};
  for (auto* l : liste)
    if (n == l) return true;
  return commence_par(n, "sec-");
}

void Interne::requete_pont(WebKitURISchemeRequest* req, gpointer) {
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
  // The engine cannot give this process a body that holds a Blob: reading
  // one ends the process inside the engine, and nothing it hands over tells
  // such a body apart. Only requests of the window's bridge script, which
  // sends every body as its bytes, have theirs read; a frame's, a worker's,
  // a form's have no bridge.
  const char* marque = soup_message_headers_get_one(h, "X-Velto-Pont");
  if (!marque || marque != f->marque_pont_) {
    finir(req, 403, "text/plain", "", {});
    return;
  }

  auto refuser_illisible = [&] {
    finir(req, 400, "application/json", ecrire_json(Json(std::string(TEXTE_CORPS_ILLISIBLE))), entetes_cors());
  };
  // The page could not read the body either, and sent none.
  if (soup_message_headers_get_one(h, "X-Velto-Pont-Corps")) return refuser_illisible();

  std::unique_ptr<GInputStream, void (*)(gpointer)> flux(webkit_uri_scheme_request_get_http_body(req),
                                                         g_object_unref);
  char tampon[65536];
  // A read that fails ends the body there: what came before is not the call.
  bool illisible = false;
  auto morceau = [&]() -> std::string_view {
    if (!flux || illisible) return {};
    gssize n = g_input_stream_read(flux.get(), tampon, sizeof tampon, nullptr, nullptr);
    if (n < 0) illisible = true;
    return n > 0 ? std::string_view(tampon, static_cast<std::size_t>(n)) : std::string_view();
  };

  socle::Appel appel;
  const char* chemin = webkit_uri_scheme_request_get_path(req);
  std::string_view p = chemin ? chemin : "";
  if (!p.empty() && p.front() == '/') p.remove_prefix(1);
  appel.nom = decoder_pourcents(p);
  appel.fenetre = f->label_;
  const char* type = soup_message_headers_get_one(h, "Content-Type");
  if (type && commence_par(minuscules_ascii(type), "application/octet-stream")) {
    std::string corps;
    for (std::string_view m = morceau(); !m.empty(); m = morceau()) corps.append(m);
    if (illisible) return refuser_illisible();
    appel.charge = socle::Octets{std::move(corps)};
  } else {
    // Read from the stream as it comes: a large call (a message's
    // attachments) is not held as text beside its value.
    auto v = socle::lire_charge_json(appel, morceau);
    if (illisible) return refuser_illisible();
    if (!v) {
      finir(req, 400, "application/json", ecrire_json(Json(v.error())), entetes_cors());
      return;
    }
    appel.charge = std::move(*v);
  }
  flux.reset();
  SoupMessageHeadersIter it;
  soup_message_headers_iter_init(&it, h);
  const char *nom_entete, *valeur_entete;
  while (soup_message_headers_iter_next(&it, &nom_entete, &valeur_entete)) {
    auto n = minuscules_ascii(nom_entete);
    if (!entete_de_transport(n)) appel.entetes.emplace_back(n, valeur_entete);
  }

  g_object_ref(req);
  socle::Repondeur repondeur([req](socle::ReponseCommande r) {
    sur_fil_gui([req, r = std::move(r)]() mutable {
      if (!r) {
        finir(req, 400, "application/json", ecrire_json(Json(r.error())), entetes_cors());
      } else if (auto* o = std::get_if<socle::Octets>(&*r)) {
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
    repondeur.repondre(std::unexpected(socle::texte_commande_inconnue(appel.nom)));
}

void Interne::executer_operation(Application& app, Fenetre& f, socle::Appel appel, socle::Repondeur repondeur) {
  std::string_view operation = std::string_view(appel.nom).substr(7);
  Appelant qui{f.label_, origine_application()};
  const Json* args = std::get_if<Json>(&appel.charge);
  Json vide = Json::object();
  if (!args) args = &vide;
  // The grants first: a refused operation is refused by its name, whether the
  // layer has it or not.
  if (!app.permission_) {
    repondeur.repondre(std::unexpected(fmt::format("{} not allowed", operation)));
    return;
  }
  if (auto ok = app.permission_(qui, operation, *args); !ok) {
    repondeur.repondre(std::unexpected(ok.error()));
    return;
  }
  auto it = app.operations_.find(operation);
  if (it == app.operations_.end()) {
    repondeur.repondre(std::unexpected(socle::texte_commande_inconnue(appel.nom)));
    return;
  }
  try {
    it->second(qui, *args, std::move(repondeur));
  } catch (const std::exception&) {
    // The channel went with the call: its drop answers the page.
  }
}

// --- window signals

}  // namespace velto::vue
