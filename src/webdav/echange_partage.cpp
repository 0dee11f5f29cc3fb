// The exchange operation over the process's shared HTTP client.
#include "webdav/echange_partage.hpp"

#include "services/reseau.hpp"

namespace velto::webdav {

namespace {

// Adapts the process's shared HTTP client to the `Echangeur` interface. `echanger` parses the URL,
// copies the request into the client's own form, sends it, and moves the answer or the error back
// into the WebDAV types. `echangeur_partage` builds the adapter once the client is available. The
// adapter does not own the client, which must outlive it.
class EchangeurPartage final : public Echangeur {
 public:
  explicit EchangeurPartage(services::ClientHttp* client) : client_(client) {}

  ResultatEchange echanger(const RequeteDav& rq) const override {
    auto url = services::analyser_url(rq.url);
    // An address that cannot be parsed is reported as a transfer failure, before anything is sent.
    if (!url) return echec_transfert(url.error());
    services::RequeteHttp r;
    r.methode = rq.methode;
    r.url = std::move(*url);
    r.entetes = rq.entetes;
    // Only the in-memory body is carried over: `tranche` and `puits` are not read here, so a
    // caller must put its data in `corps` and expect the answer's body in `ReponseDav::corps`.
    r.corps = rq.corps;
    r.avec_corps = rq.avec_corps;
    r.delai_total = rq.delai;
    auto reponse = client_->envoyer(r);
    if (!reponse) {
      // A refused redirect keeps its own kind so that callers can tell it from a network failure;
      // the client's other errors become `Transfert`.
      const bool refusee = reponse.error().genre == services::EchecHttp::Genre::Redirection;
      return std::unexpected(EchecEchange{refusee ? EchecEchange::Genre::Redirection : EchecEchange::Genre::Transfert,
                                          std::move(reponse.error().texte)});
    }
    return ReponseDav{reponse->statut, std::move(reponse->entetes), std::move(reponse->corps)};
  }

 private:
  services::ClientHttp* client_;
};

}  // namespace

Resultat<std::shared_ptr<const Echangeur>> echangeur_partage() {
  auto client = services::client_http();
  if (!client) return std::unexpected(client.error());
  return std::make_shared<const EchangeurPartage>(*client);
}

}  // namespace velto::webdav
