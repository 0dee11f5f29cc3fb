/*
 * Connects the folder and box commands to the blocking functions that talk to the server. Each
 * handler reads its arguments, copies them into a task for the blocking pool, waits, and turns the
 * result into an answer. The commands that alter folders also tell the cache that the box changed,
 * back on the handler's side once the task is over. Listing, testing and adding a box do not send
 * that notice from here.
 */
#include "mail/dossiers/commandes_dossiers.hpp"

#include "mail/crochets_copie.hpp"
#include "mail/dossiers/ajout_boite.hpp"
#include "mail/dossiers/dossiers.hpp"
#include "mail/erreurs_mail.hpp"
#include "mail/fil_bloquant.hpp"
#include "mail/reponses_commandes.hpp"
#include "socle/commandes.hpp"

namespace velto::mail {

using socle::Appel;
using socle::ReponseCommande;

void enregistrer_commandes_dossiers() {
  using namespace socle;
  enregistrer_commande("mail_list_folders", [](const Appel& a) -> ReponseCommande {
    VELTO_ARG(u, arg_texte(a, "username"));
    return reponse(sur_fil_bloquant([u = *u]() -> Resultat<Json> {
      auto r = corps_lister_dossiers(u);
      if (!r) return std::unexpected(r.error());
      return json_liste(*r, json_dossier);
    }));
  });
  enregistrer_commande("mail_create_folder", [](const Appel& a) -> ReponseCommande {
    VELTO_ARG(u, arg_texte(a, "username"));
    VELTO_ARG(f, arg_texte(a, "folder"));
    auto r = sur_fil_bloquant([u = *u, f = *f] { return vide(corps_creer_dossier(u, f)); });
    // A refused creation leaves the folders as they were, so only a success is noted; renaming
    // follows the same rule.
    if (r) crochets_cache_mail().noter_changement(*u);
    return reponse(std::move(r));
  });
  enregistrer_commande("mail_delete_folder", [](const Appel& a) -> ReponseCommande {
    VELTO_ARG(u, arg_texte(a, "username"));
    VELTO_ARG(f, arg_texte(a, "folder"));
    VELTO_ARG(t, arg_texte_opt(a, "trash"));
    auto r = sur_fil_bloquant([u = *u, f = *f, t = *t] { return vide(corps_supprimer_dossier(u, f, t)); });
    crochets_cache_mail().noter_changement(*u);  // also after a failure
    return reponse(std::move(r));
  });
  enregistrer_commande("mail_rename_folder", [](const Appel& a) -> ReponseCommande {
    VELTO_ARG(u, arg_texte(a, "username"));
    VELTO_ARG(f, arg_texte(a, "folder"));
    VELTO_ARG(t, arg_texte(a, "target"));
    auto r = sur_fil_bloquant([u = *u, f = *f, t = *t] { return vide(corps_renommer_dossier(u, f, t)); });
    if (r) crochets_cache_mail().noter_changement(*u);
    return reponse(std::move(r));
  });
  enregistrer_commande("mail_test_connection", [](const Appel& a) -> ReponseCommande {
    VELTO_ARG(u, arg_texte(a, "username"));
    return reponse(sur_fil_bloquant([u = *u]() -> Resultat<Json> {
      // A failed login is still a successful command: the caller has to look at "ok" and "error"
      // in the record.
      return json_resultat_test(corps_tester_connexion(u));
    }));
  });
  enregistrer_commande("mail_account_add", [](const Appel& a) -> ReponseCommande {
    VELTO_ARG(u, arg_texte(a, "username"));
    VELTO_ARG(p, arg_texte(a, "password"));
    return reponse(sur_fil_bloquant([u = *u, p = *p] { return vide(corps_ajouter_boite(u, p)); }));
  });
}

}  // namespace velto::mail
