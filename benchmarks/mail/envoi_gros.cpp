// Sends one message with 64 MiB attached from alice to bob with a copy in Sent,
// as a mail_send call handed to the command dispatcher with its JSON payload,
// the way the window layer hands it over. Its peak memory is what the calling
// script measures.
// Usage: velto_banc_envoi_gros (inside the test environment, alice's account stored)
#include <cstdio>
#include <future>
#include <string>

#include <fmt/format.h>

#include "commun/base64.hpp"
#include "commun/json.hpp"
#include "comptes/credentials.hpp"
#include "comptes/credentials_trousseau.hpp"
#include "mail/commandes_mail.hpp"
#include "socle/commandes.hpp"

int main() {
  using namespace velto;
  comptes::StoredAccount c{"https://cloud.nuage.test", "alice@courriel.test", "Alice", "", ""};
  if (!comptes::ecrire_compte_stocke(comptes::ENTREE_COMPTE, c) ||
      !comptes::enregistrer_trousseau(comptes::cle_compte(c), "secret-alice")) {
    fmt::print(stderr, "le compte d’alice ne s’enregistre pas\n");
    return 1;
  }
  {
    // The attachment exists only as the call's base64, as the window sends it:
    // the decoded bytes are freed, and the text moved into the payload, before
    // the call is read.
    Json piece{{"filename", "gros.bin"}};
    {
      std::string contenu(64u << 20, '\0');
      for (std::size_t i = 0; i < contenu.size(); ++i) contenu[i] = static_cast<char>((i * 2654435761u) >> 13);
      piece["contentBase64"] = base64_encoder(contenu);
    }
    Json charge{{"username", "alice@courriel.test"},
                {"to", Json::array({Json{{"email", "bob@courriel.test"}}})},
                {"cc", Json::array()},
                {"bcc", Json::array()},
                {"subject", "Gros envoi"},
                {"bodyText", "Voici le fichier."},
                {"attachments", Json::array()},
                {"sentFolder", "Sent"}};
    charge["attachments"].push_back(std::move(piece));
    mail::enregistrer_commandes_mail();
    std::promise<socle::ReponseCommande> fin;
    auto reponse = fin.get_future();
    socle::repartir(socle::Appel{.nom = "mail_send", .charge = std::move(charge)},
                    socle::Repondeur([&fin](socle::ReponseCommande r) { fin.set_value(std::move(r)); }));
    auto r = reponse.get();
    if (!r || std::get<Json>(*r) != Json(true)) {
      fmt::print(stderr, "{}\n", r ? "envoyé sans copie" : r.error());
      return 1;
    }
  }
  return 0;
}
