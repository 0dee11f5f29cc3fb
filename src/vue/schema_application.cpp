// The application's URI scheme: its origin, and the embedded interface it serves.
#include "vue/application.hpp"
#include "vue/interne.hpp"

#include "commun/texte.hpp"
#include "configuration/origine.hpp"
#include "velto/reglages.hpp"

namespace velto::vue {

// Builds the address prefixes of the bridge and of the application, and answers WebKit's requests
// for the application's scheme. `origine_application` is the base of both the test in
// `adresse_application` and the check in `servir_application`. An accepted request is passed by
// path to the `contenu_` callback, whose status, type, body and headers go to `finir`, which wraps
// them in GLib, libsoup and WebKit objects and completes the request. A refused one goes through
// `finir` too, as a 404 with an empty body, so that WebKit is not left waiting.
std::string prefixe_pont() {
  return std::string(configuration::SCHEME_PONT) + "://" + std::string(reglages::hote_ipc) + "/";
}

std::string origine_application() {
  return std::string(configuration::SCHEME_APPLICATION) + "://" + std::string(configuration::HOTE_APPLICATION);
}

// A matching prefix is not enough, because a longer host name or a port could follow the same
// text. The character after the origin must therefore start a path, a query or a fragment, or the
// address must end there.
bool adresse_application(std::string_view adresse) {
  auto o = origine_application();
  if (!commence_par(adresse, o)) return false;
  auto reste = adresse.substr(o.size());
  return reste.empty() || reste.front() == '/' || reste.front() == '?' || reste.front() == '#';
}

// Each object created here is released as soon as the next one holds its own reference: bytes by
// the stream, stream by the response, response by the request. Releasing one earlier would free it
// while still needed; omitting a release would leak it.
void Interne::finir(WebKitURISchemeRequest* req, int statut, const std::string& type, std::string corps,
                  const std::vector<std::pair<std::string, std::string>>& entetes) {
  auto taille = static_cast<gint64>(corps.size());
  // `g_bytes_new` copies the body, so the stream can still be read after `finir` has returned and
  // `corps` is gone.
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
    // A line break would end the header early and let the rest pass for another one, so such an
    // entry is left out and the others are still sent.
    if (contient_fin_de_ligne(n) || contient_fin_de_ligne(v)) continue;
    soup_message_headers_append(h, n.c_str(), v.c_str());
  }
  // The response takes ownership of `h`, which is why no unref follows for it.
  webkit_uri_scheme_response_set_http_headers(rep, h);
  webkit_uri_scheme_request_finish_with_response(req, rep);
  g_object_unref(rep);
}

void Interne::servir_application(WebKitURISchemeRequest* req, gpointer) {
  auto* app = g_application;
  std::string uri = webkit_uri_scheme_request_get_uri(req);
  // The final slash makes the prefix test stop at the end of the host, as `adresse_application`
  // does by looking at the next character.
  std::string attendu = origine_application() + "/";
  if (!app || !app->contenu_ || !commence_par(uri, attendu)) {
    finir(req, 404, "text/plain", "", {});
    return;
  }
  const char* chemin = webkit_uri_scheme_request_get_path(req);
  // The callback receives the path alone, without the query, and "/" when WebKit has no path to
  // give.
  auto r = app->contenu_(chemin ? chemin : "/");
  finir(req, r.statut, r.type_contenu, std::move(r.corps), r.entetes);
}

}  // namespace velto::vue
