// The HTTP plugin of the interface: requests prepared, sent on the blocking pool and answered later, read, cancelled.
#include "shell/gui/emplacements.hpp"
#include "shell/gui/outils_greffons.hpp"
#include "shell/recuperation_http.hpp"

namespace velto::shell {

using namespace greffons;

// A request goes through steps tied by an identifier: fetch prepares it and returns the
// identifier, fetch_send sends it and returns status and headers, fetch_read_body returns the
// bytes. The two cancel operations take the same identifier.
vue::Greffon greffon_http() {
  return {"http", [](vue::Application& app) -> Resultat<void> {
            app.enregistrer_operation("http|fetch", [](const vue::Appelant&, const Json& args) -> socle::ReponseCommande {
              // The client is asked for on each call and may be null, in which case nothing is
              // prepared.
              auto* client = client_http_interface();
              if (!client) return std::unexpected(std::string("Le dossier de l’application est introuvable."));
              RequeteHttp r;
              auto adresse = texte(args, "adresse");
              if (!adresse) return std::unexpected(adresse.error());
              r.adresse = *adresse;
              // Without a method the request is a GET; without a body the field stays empty, which
              // is distinct from an empty string.
              r.methode = texte_opt(args, "methode").value_or("GET");
              r.corps = texte_opt(args, "corps");
              // Headers arrive as a list of pairs. Malformed entries are skipped without an error:
              // [["Accept","text/html"],["X",1]] keeps only Accept. Order and repeated names are
              // preserved.
              if (const Json* e = membre(args, "entetes"); e && e->is_array())
                for (const auto& x : *e)
                  if (x.is_array() && x.size() == 2 && x[0].is_string() && x[1].is_string())
                    r.entetes.emplace_back(x[0].get<std::string>(), x[1].get<std::string>());
              auto id = client->preparer(std::move(r));
              if (!id) return std::unexpected(id.error());
              return Json(*id);
            });
            app.enregistrer_operation_differee(
                "http|fetch_send", [](const vue::Appelant&, const Json& args, socle::Repondeur rep) {
                  auto id = identifiant(args);
                  auto* client = client_http_interface();
                  // A missing identifier and a missing client get the same answer, before any work
                  // is queued.
                  if (!id || !client) return rep.repondre(std::unexpected(std::string("Requête inconnue.")));
                  // Sending blocks, so it runs on the pool. The job keeps the bare client pointer,
                  // which must stay valid until the job ends.
                  repondre_apres(std::move(rep), [client, id = *id]() -> socle::ReponseCommande {
                    auto r = client->envoyer(id);
                    if (!r) return std::unexpected(r.error());
                    // Returned as pairs and not as an object, because a name such as Set-Cookie
                    // can occur several times and an object would keep only one.
                    Json entetes = Json::array();
                    for (const auto& [n, v] : r->entetes) entetes.push_back(Json::array({n, v}));
                    return Json{{"statut", r->statut}, {"entetes", entetes}, {"adresse", r->adresse}};
                  });
                });
            // The body is returned as raw bytes and not as JSON text, so binary content needs no
            // encoding. It is read within the call, unlike the sending.
            app.enregistrer_operation("http|fetch_read_body",
                                      [](const vue::Appelant&, const Json& args) -> socle::ReponseCommande {
                                        auto id = identifiant(args);
                                        auto* client = client_http_interface();
                                        if (!id || !client) return std::unexpected(std::string("Requête inconnue."));
                                        auto c = client->lire_corps(*id);
                                        if (!c) return std::unexpected(c.error());
                                        return socle::Octets{std::move(*c)};
                                      });
            // Both names do the same thing. Cancelling with no usable identifier, or with no
            // client, still answers null, so the page can cancel without checking first.
            for (const char* op : {"http|fetch_cancel", "http|fetch_cancel_body"})
              app.enregistrer_operation(op, [](const vue::Appelant&, const Json& args) -> socle::ReponseCommande {
                auto id = identifiant(args);
                if (id)
                  if (auto* client = client_http_interface()) client->annuler(*id);
                return Json(nullptr);
              });
            return {};
          }};
}

}  // namespace velto::shell
