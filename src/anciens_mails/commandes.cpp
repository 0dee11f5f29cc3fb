// The three old-mail commands of the dispatcher: measure, prepare, launch.
#include <openssl/crypto.h>

#include <exception>

#include "anciens_mails/mesure.hpp"
#include "anciens_mails/service.hpp"
#include "commun/runtime.hpp"
#include "mail/reponses_commandes.hpp"
#include "socle/commandes.hpp"

namespace velto::anciens_mails {

namespace {

// Runs a blocking body on the pool; a body that throws or is dropped answers
// the generic failure.
template <typename F>
auto sur_fil(F&& corps) -> std::invoke_result_t<std::decay_t<F>> {
  try {
    // get() waits for the body to end, which is what lets callers hand over references and
    // pointers to their own locals. It also rethrows here what the body threw.
    return Runtime::partage().bloquant(std::forward<F>(corps)).get();
  } catch (...) {
    return std::unexpected(erreur_generique());
  }
}

// The `demande` node of the call, taken in place so that its password can be
// overwritten where the dispatcher holds it.
Json* noeud_demande(const socle::Appel& a) {
  auto* charge = std::get_if<Json>(&const_cast<socle::Appel&>(a).charge);
  // A payload that is not a JSON object gives nullptr just like a missing key, and both callers
  // report the key as missing.
  if (!charge || !charge->is_object()) return nullptr;
  auto it = charge->find("demande");
  return it == charge->end() ? nullptr : &*it;
}

void effacer_noeud(Json* demande, std::string_view nom) {
  if (!demande || !demande->is_object()) return;
  auto it = demande->find(std::string(nom));
  if (it == demande->end() || !it->is_string()) return;
  auto& s = it->get_ref<std::string&>();
  // The bytes are overwritten before clear(), which resets the length but may leave the characters
  // in the buffer.
  OPENSSL_cleanse(s.data(), s.size());
  s.clear();
}

socle::ReponseCommande demande_absente(const socle::Appel& a, std::string_view raison) {
  return std::unexpected(socle::texte_argument_invalide(a, "demande", raison));
}

socle::ReponseCommande mesurer(const socle::Appel& a) {
  auto* noeud = noeud_demande(a);
  if (!noeud) return demande_absente(a, "missing required key demande");
  auto demande = lire_demande_mesure(*noeud);
  // Wiped before the parse result is tested, so a refused request loses its password from the
  // payload too.
  effacer_noeud(noeud, "motDePasse");
  if (!demande) return demande_absente(a, demande.error());
  // The shared_ptr keeps the closure copyable whether or not DemandeMesure is, and mutable lets
  // the request be moved out when it runs.
  auto r = sur_fil([d = std::make_shared<DemandeMesure>(std::move(*demande))]() mutable -> Resultat<Json> {
    auto m = mesurer_ancienne_boite(std::move(*d));
    if (!m) return std::unexpected(m.error());
    return mesure_en_json(*m);
  });
  return mail::reponse(std::move(r));
}

socle::ReponseCommande demander(const socle::Appel& a, PhaseService phase) {
  auto* noeud = noeud_demande(a);
  if (!noeud) return demande_absente(a, "missing required key demande");
  std::optional<MotDePasse> mdp;
  // Only a launch carries a password; for a preparation mdp stays empty and verifier_demande
  // receives a null pointer.
  if (phase == PhaseService::Lancer) {
    auto it = noeud->is_object() ? noeud->find("motDePasse") : noeud->end();
    if (it == noeud->end() || !it->is_string())
      return demande_absente(a, it == noeud->end() ? "missing field `motDePasse`" : "`motDePasse` doit être un texte");
    // Passes the string inside the payload by reference, not a copy of it.
    mdp = MotDePasse::prendre(it->get_ref<std::string&>());
  }
  auto demande = lire_demande_service(*noeud);
  if (!demande) return demande_absente(a, demande.error());
  // The request is copied but the password goes as a pointer into mdp, valid because sur_fil
  // waits; mdp must not be reset earlier.
  auto verifiee = sur_fil([d = *demande, phase, m = mdp ? &*mdp : nullptr] { return verifier_demande(d, phase, m); });
  // The password is released before the network call, which needs only what verifier_demande
  // produced.
  mdp.reset();
  if (!verifiee) return std::unexpected(verifiee.error());
  Resultat<Json> r;
  try {
    r = sur_fil([&] { return poster_au_service(verifiee->corps, url_service(phase), verifiee->autorisation); });
  } catch (...) {
    r = std::unexpected(erreur_generique());
  }
  // After a launch the measure kept for this source is forgotten whether the service accepted or
  // refused; a preparation leaves it. The memory's lock is held during the change.
  if (phase == PhaseService::Lancer)
    if (auto m = memoire_anciens_mails()) {
      std::lock_guard l((*m)->verrou());
      (*m)->oublier_mesure_retenue(verifiee->cle_source);
    }
  return mail::reponse(std::move(r));
}

}  // namespace

void enregistrer_commandes_anciens_mails() {
  socle::enregistrer_commande("anciens_mails_mesurer", mesurer);
  socle::enregistrer_commande("anciens_mails_preparer",
                              [](const socle::Appel& a) { return demander(a, PhaseService::Preparer); });
  socle::enregistrer_commande("anciens_mails_lancer",
                              [](const socle::Appel& a) { return demander(a, PhaseService::Lancer); });
}

}  // namespace velto::anciens_mails
