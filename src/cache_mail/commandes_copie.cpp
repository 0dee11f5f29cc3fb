// The mail copy's interface commands: arguments read, blocking parts run on
// the blocking pool, records written as compact JSON.
#include "cache_mail/commandes_copie.hpp"

#include "cache_mail/correspondants.hpp"
#include "cache_mail/etat_copie.hpp"
#include "mail/fil_bloquant.hpp"
#include "mail/reponses_commandes.hpp"
#include "socle/commandes.hpp"

namespace velto::cache_mail {

namespace {

using socle::Appel;
using socle::ReponseCommande;

// Shared by the commands whose work answers with a copy state: a state becomes JSON, an error
// passes on with its text unchanged.
Resultat<Json> en_json(Resultat<EtatCopie> r) {
  if (!r) return std::unexpected(r.error());
  return json_etat_copie(*r);
}

}  // namespace

// Each handler reads its arguments first, then hands the work to the blocking pool. The lambdas
// capture copies of the values, never `a` or the local results, because the work must not depend
// on what belongs to the handler's call.
void enregistrer_commandes_copie() {
  socle::enregistrer_commande("mail_cache_etat", [](const Appel& a) -> ReponseCommande {
    VELTO_ARG(b, socle::arg_liste_textes_opt(a, "boites"));
    // A call without "boites" is valid and asks for the state with an empty list.
    return mail::reponse(mail::sur_fil_bloquant(
        [b = b->value_or(std::vector<std::string>())]() -> Resultat<Json> { return json_etat_copie(etat_copie(b)); }));
  });
  socle::enregistrer_commande("mail_cache_regler", [](const Appel& a) -> ReponseCommande {
    VELTO_ARG(actif, socle::arg_bool(a, "actif"));
    VELTO_ARG(mois, socle::arg_u32(a, "mois"));
    // Both settings go to `regler_copie` in one call, so a caller changing only one of them still
    // has to send the other.
    return mail::reponse(
        mail::sur_fil_bloquant([actif = *actif, mois = *mois] { return en_json(regler_copie(actif, mois)); }));
  });
  socle::enregistrer_commande("mail_cache_vider", [](const Appel&) -> ReponseCommande {
    return mail::reponse(mail::sur_fil_bloquant([] { return en_json(vider_copie()); }));
  });
  socle::enregistrer_commande("mail_cache_regler_boite", [](const Appel& a) -> ReponseCommande {
    VELTO_ARG(u, socle::arg_texte(a, "username"));
    VELTO_ARG(mois, socle::arg_u32(a, "mois"));
    // The duration is for the one box named by "username", while "mail_cache_regler" takes no box.
    return mail::reponse(
        mail::sur_fil_bloquant([u = *u, mois = *mois] { return en_json(regler_duree_boite(u, mois)); }));
  });
  socle::enregistrer_commande("mail_cache_estimer", [](const Appel& a) -> ReponseCommande {
    VELTO_ARG(u, socle::arg_texte(a, "username"));
    VELTO_ARG(mois, socle::arg_u32(a, "mois"));
    // The return type is spelled out because the lambda returns both an unexpected error and a
    // Json, from which no single type could be deduced.
    return mail::reponse(mail::sur_fil_bloquant([u = *u, mois = *mois]() -> Resultat<Json> {
      auto e = estimer_copie(u, mois);
      if (!e) return std::unexpected(e.error());
      return json_estimation(*e);
    }));
  });
  socle::enregistrer_commande("mail_correspondants", [](const Appel& a) -> ReponseCommande {
    VELTO_ARG(u, socle::arg_texte(a, "username"));
    // `correspondants` takes the slot of the copy and reads the headers of every folder of the
    // box, so it belongs on the blocking pool.
    return mail::reponse(mail::sur_fil_bloquant([u = *u]() -> Resultat<Json> {
      auto r = correspondants(u);
      if (!r) return std::unexpected(r.error());
      return json_correspondants(*r);
    }));
  });
}

}  // namespace velto::cache_mail
