// Registers the two read-receipt commands; both run their body on the blocking pool.
#include "mail/accuses/commandes_accuses.hpp"

#include "mail/accuses/envoi_accuse.hpp"
#include "mail/accuses/recherche_accuses.hpp"
#include "mail/fil_bloquant.hpp"
#include "mail/reponses_commandes.hpp"

namespace velto::mail {

void enregistrer_commandes_accuses() {
  using namespace socle;
  enregistrer_commande("mail_read_receipt", [](const Appel& a) -> ReponseCommande {
    VELTO_ARG(u, arg_texte(a, "username"));
    VELTO_ARG(f, arg_texte(a, "folder"));
    VELTO_ARG(uid, arg_u32(a, "uid"));
    VELTO_ARG(envoyer, arg_bool(a, "send"));
    VELTO_ARG(nom, arg_texte_opt(a, "fromName"));
    // The body runs on another thread, so the closure holds its own copies of the arguments and
    // refers to nothing in the call `a`.
    return reponse(sur_fil_bloquant([u = *u, f = *f, uid = *uid, envoyer = *envoyer, nom = *nom]() -> Resultat<Json> {
      auto r = envoyer_accuse(u, f, uid, envoyer, nom);
      if (!r) return std::unexpected(r.error());
      // A bare JSON boolean: true once a receipt was submitted, false when it was declined or the
      // message already carried the keyword.
      return Json(*r);
    }));
  });
  enregistrer_commande("mail_find_read_receipts", [](const Appel& a) -> ReponseCommande {
    VELTO_ARG(u, arg_texte(a, "username"));
    VELTO_ARG(id, arg_texte(a, "messageId"));
    return reponse(sur_fil_bloquant([u = *u, id = *id]() -> Resultat<Json> {
      auto r = chercher_accuses(u, id);
      if (!r) return std::unexpected(r.error());
      // Finding no receipt is a success with nothing in the list; an error means the identifier
      // was refused or the IMAP work failed.
      return json_liste(*r, json_accuse_trouve);
    }));
  });
}

}  // namespace velto::mail
