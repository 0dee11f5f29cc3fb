// Front ends of the commands that change mail on the server or send it.
#include "mail/commandes_mail.hpp"

#include "mail/crochets_copie.hpp"
#include "mail/changements/brouillon.hpp"
#include "mail/changements/changements.hpp"
#include "mail/redaction/envoi.hpp"
#include "mail/fil_bloquant.hpp"
#include "mail/reponses_commandes.hpp"

namespace velto::mail {

using socle::Appel;
using socle::ReponseCommande;

void enregistrer_commandes_mail() {
  using namespace socle;
  enregistrer_commande("mail_set_flags", [](const Appel& a) -> ReponseCommande {
    VELTO_ARG(u, arg_texte(a, "username"));
    VELTO_ARG(f, arg_texte(a, "folder"));
    VELTO_ARG(uids, arg_liste_u32(a, "uids"));
    VELTO_ARG(d, arg_texte(a, "flag"));
    VELTO_ARG(v, arg_bool(a, "value"));
    auto r = sur_fil_bloquant(
        [u = *u, f = *f, uids = *uids, d = *d, v = *v] { return vide(corps_marquer(u, f, uids, d, v)); });
    // The change is noted for the cache only when the server accepted the marking, unlike in
    // mail_transfer, where part of the work can be done before an error.
    if (r) crochets_cache_mail().noter_changement(*u);
    return reponse(std::move(r));
  });
  enregistrer_commande("mail_move", [](const Appel& a) -> ReponseCommande {
    VELTO_ARG(u, arg_texte(a, "username"));
    VELTO_ARG(f, arg_texte(a, "folder"));
    VELTO_ARG(uids, arg_liste_u32(a, "uids"));
    VELTO_ARG(t, arg_texte(a, "target"));
    auto r = sur_fil_bloquant([u = *u, f = *f, uids = *uids, t = *t] { return vide(corps_deplacer(u, f, uids, t)); });
    if (r) crochets_cache_mail().noter_changement(*u);
    return reponse(std::move(r));
  });
  enregistrer_commande("mail_transfer", [](const Appel& a) -> ReponseCommande {
    VELTO_ARG(u, arg_texte(a, "username"));
    VELTO_ARG(f, arg_texte(a, "folder"));
    VELTO_ARG(uids, arg_liste_u32(a, "uids"));
    VELTO_ARG(uc, arg_texte(a, "targetUsername"));
    VELTO_ARG(c, arg_texte(a, "target"));
    VELTO_ARG(copie, arg_bool(a, "copy"));
    VELTO_ARG(corbeille, arg_texte_opt(a, "trash"));
    // The fields are filled by position, in the order ArgumentsTransfert declares them. Several
    // are plain strings, so reordering the struct would swap source and target without a compile
    // error.
    ArgumentsTransfert t{*u, *f, *uids, *uc, *c, *copie, *corbeille};
    auto r = sur_fil_bloquant([t]() -> Resultat<Json> {
      auto fait = corps_transferer(t);
      if (!fait) return std::unexpected(fait.error());
      return json_transfert(*fait);
    });
    // Both boxes, source first, whatever the outcome.
    crochets_cache_mail().noter_changement(*u);
    // A transfer that fails on its third message has already added two to this box, so an error
    // does not mean that nothing changed.
    crochets_cache_mail().noter_changement(*uc);
    return reponse(std::move(r));
  });
  enregistrer_commande("mail_delete_draft", [](const Appel& a) -> ReponseCommande {
    VELTO_ARG(u, arg_texte(a, "username"));
    VELTO_ARG(f, arg_texte(a, "folder"));
    VELTO_ARG(uid, arg_u32(a, "uid"));
    auto retrait = sur_fil_bloquant([u = *u, f = *f, uid = *uid] { return corps_supprimer_brouillon(u, f, uid); });
    if (!retrait) return std::unexpected(std::move(retrait.error()));
    // A draft that could only be flagged has changed too.
    crochets_cache_mail().noter_changement(*u);
    // The flagged-only case is a success for the body but an error for the user. This test stays
    // below noter_changement so that the early return does not skip it.
    if (*retrait == Retrait::MarqueSeulement) return std::unexpected(erreur_brouillon_marque());
    // Absent and Retire both answer null: deleting a draft that is already gone succeeds.
    return reponse(Json(nullptr));
  });
  enregistrer_commande("mail_send", [](Appel& a) -> ReponseCommande {
    auto args = lire_arguments_redaction(a, CommandeRedaction::Envoi);
    if (!args) return std::unexpected(args.error());
    liberer_charge(a);
    // The name is copied out first because args is moved into the task below, and it is still
    // needed once the task is over.
    const std::string u = args->username;
    auto r = sur_fil_bloquant([args = std::move(*args)]() -> Resultat<Json> {
      auto envoye = corps_envoyer(args);
      if (!envoye) return std::unexpected(envoye.error());
      return Json(*envoye);
    });
    // False too: the message has left.
    if (r) crochets_cache_mail().noter_changement(u);
    return reponse(std::move(r));
  });
  enregistrer_commande("mail_save_draft", [](Appel& a) -> ReponseCommande {
    auto args = lire_arguments_redaction(a, CommandeRedaction::Brouillon);
    if (!args) return std::unexpected(args.error());
    // The order matters: the arguments are read from the call before its payload is released,
    // which is also why this handler takes the call by non-const reference.
    liberer_charge(a);
    const std::string u = args->username;
    auto r = sur_fil_bloquant([args = std::move(*args)]() -> Resultat<Json> {
      auto uid = corps_enregistrer_brouillon(args);
      if (!uid) return std::unexpected(uid.error());
      // There are two levels here: the outer result tells whether the save worked, the inner one
      // whether the UID is known. A UID of 42 answers 42, and an unknown one answers null, which
      // is still a success and is noted as a change below.
      return *uid ? Json(**uid) : Json(nullptr);
    });
    if (r) crochets_cache_mail().noter_changement(u);
    return reponse(std::move(r));
  });
}

}  // namespace velto::mail
