// Wiring of the vault's commands: status, unlocking, synchronisation, creation, entries, sheet,
// pairing, clipboard and import.
#include "coffre/commandes_coffre.hpp"

#include <memory>

#include "coffre/appairage.hpp"
#include "coffre/code_appareil.hpp"
#include "coffre/creation.hpp"
#include "coffre/entrees.hpp"
#include "coffre/etat_coffre.hpp"
#include "coffre/import.hpp"
#include "coffre/presse_papiers.hpp"
#include "coffre/rejoindre.hpp"
#include "coffre/manifestes.hpp"
#include "coffre/secours.hpp"
#include "coffre/synchro.hpp"
#include "socle/commandes.hpp"
#include "socle/crochets_sortie.hpp"
#include "socle/preparation.hpp"
#include "socle/presse_papiers.hpp"

namespace velto::coffre {

namespace {

using socle::Appel;
using socle::ReponseCommande;

// Failures keep their text unchanged; a success goes through ecrire_etat_coffre, so the commands
// using this helper answer with the same form of state.
ReponseCommande repondre_etat(const Resultat<EtatCoffre>& e) {
  if (!e) return std::unexpected(e.error());
  return ecrire_etat_coffre(*e);
}

// Taken by value so that the Json can be moved into the reply rather than copied.
ReponseCommande repondre_json(Resultat<Json> r) {
  if (!r) return std::unexpected(r.error());
  return std::move(*r);
}

// The optional text `cle`, empty when absent.
Resultat<std::string> texte_ou_vide(const Appel& a, std::string_view cle) {
  // An absent argument and an empty one become the same for the callee, while an error from the
  // argument reader still stops the command.
  auto t = socle::arg_texte_opt(a, cle);
  if (!t) return std::unexpected(t.error());
  return t->value_or(std::string());
}

// A command of the sheet that takes the optional `date`.
socle::Gestionnaire avec_date(Resultat<EtatCoffre> (*corps)(std::string_view)) {
  // The function pointer is captured by value, so the handler can outlive this call. The view
  // given to corps points into date, which lives until the reply is built.
  return [corps](const Appel& a) -> ReponseCommande {
    auto date = texte_ou_vide(a, "date");
    if (!date) return std::unexpected(date.error());
    return repondre_etat(corps(*date));
  };
}

// These handlers share one path: read the arguments, return at the first error, call the vault
// function, then turn its result into Json. No unlocking is checked here, so such a check has to
// sit in the functions called.
void enregistrer_commandes_entrees() {
  socle::enregistrer_commande("coffre_lister", [](const Appel& a) -> ReponseCommande {
    auto recherche = texte_ou_vide(a, "recherche");
    if (!recherche) return std::unexpected(recherche.error());
    return repondre_json(coffre_lister(*recherche));
  });
  socle::enregistrer_commande("coffre_lire", [](const Appel& a) -> ReponseCommande {
    auto id = socle::arg_texte(a, "id");
    if (!id) return std::unexpected(id.error());
    return repondre_json(coffre_lire(*id));
  });
  socle::enregistrer_commande("coffre_enregistrer", [](const Appel& a) -> ReponseCommande {
    auto brut = socle::arg_json(a, "saisie");
    if (!brut) return std::unexpected(brut.error());
    // The Json is turned into a typed entry before the vault is touched. A failure here is
    // reworded as an invalid "saisie" argument, whereas an error from coffre_enregistrer below is
    // passed on as it stands.
    auto saisie = lire_saisie(**brut);
    if (!saisie) return std::unexpected(socle::texte_argument_invalide(a, "saisie", saisie.error()));
    auto id = coffre_enregistrer(*saisie);
    if (!id) return std::unexpected(id.error());
    return Json(*id);
  });
  socle::enregistrer_commande("coffre_supprimer", [](const Appel& a) -> ReponseCommande {
    auto id = socle::arg_texte(a, "id");
    if (!id) return std::unexpected(id.error());
    if (auto r = coffre_supprimer(*id); !r) return std::unexpected(r.error());
    // A command with nothing to give back answers null, so success stays distinct from an error.
    return Json(nullptr);
  });
}

void enregistrer_commandes_feuille() {
  // The code is required but the date is not: a missing date reaches coffre_creer_code as empty
  // text. That function either creates the vault or resets the code, depending on the situation it
  // finds.
  socle::enregistrer_commande("coffre_creer_code", [](const Appel& a) -> ReponseCommande {
    auto code = socle::arg_texte(a, "code");
    if (!code) return std::unexpected(code.error());
    auto date = texte_ou_vide(a, "date");
    if (!date) return std::unexpected(date.error());
    return repondre_etat(coffre_creer_code(*code, *date));
  });
  // Both functions have the signature avec_date expects, a text view in and a state out; one with
  // other arguments needs its own handler, like coffre_creer_code above.
  socle::enregistrer_commande("coffre_faire_feuille", avec_date(coffre_faire_feuille));
  socle::enregistrer_commande("coffre_refaire_feuille", avec_date(coffre_refaire_feuille));
  socle::enregistrer_commande("coffre_feuille_confirmer",
                              [](const Appel&) -> ReponseCommande { return repondre_etat(coffre_feuille_confirmer()); });
  socle::enregistrer_commande("coffre_feuille_enregistrer", [](const Appel&) -> ReponseCommande {
    auto r = coffre_feuille_enregistrer();
    if (!r) return std::unexpected(r.error());
    // Two levels are unwrapped: the error was handled above, and a success without a value becomes
    // null, which the interface must accept as a normal answer.
    return *r ? Json(**r) : Json(nullptr);
  });
  // This runs the same coffre_feuille_ouvrir as the next command; only the answer differs, false
  // here and null there, so merging the two would change what callers receive.
  socle::enregistrer_commande("coffre_feuille_imprimer", [](const Appel&) -> ReponseCommande {
    if (auto r = coffre_feuille_ouvrir(); !r) return std::unexpected(r.error());
    return Json(false);
  });
  socle::enregistrer_commande("coffre_feuille_ouvrir", [](const Appel&) -> ReponseCommande {
    if (auto r = coffre_feuille_ouvrir(); !r) return std::unexpected(r.error());
    return Json(nullptr);
  });
}

void enregistrer_commandes_appairage() {
  socle::enregistrer_commande("coffre_appairage_creer",
                              [](const Appel&) -> ReponseCommande { return repondre_json(coffre_appairage_creer()); });
  // The value is wrapped in Json directly because the function does not return Json itself, unlike
  // coffre_appairage_creer, which goes through repondre_json.
  socle::enregistrer_commande("coffre_appairage_suivre", [](const Appel&) -> ReponseCommande {
    auto r = coffre_appairage_suivre();
    if (!r) return std::unexpected(r.error());
    return Json(*r);
  });
  socle::enregistrer_commande("coffre_appairage_annuler", [](const Appel&) -> ReponseCommande {
    if (auto r = coffre_appairage_annuler(); !r) return std::unexpected(r.error());
    return Json(nullptr);
  });
  socle::enregistrer_commande("coffre_rejoindre", [](const Appel& a) -> ReponseCommande {
    auto texte = socle::arg_texte(a, "texte");
    if (!texte) return std::unexpected(texte.error());
    // Joining answers with the vault state, like unlocking, so the interface can refresh from the
    // reply without a second command.
    return repondre_etat(coffre_rejoindre(*texte));
  });
}

}  // namespace

// Handlers are only registered here and run when their command is called. The names and argument
// keys are the contract with the interface: renaming one here breaks its callers.
void enregistrer_commandes_coffre() {
  enregistrer_commandes_entrees();
  enregistrer_commandes_feuille();
  enregistrer_commandes_appairage();
  enregistrer_manifestes();
  // coffre_etat returns a plain state rather than a result, so this command has no error branch
  // and does not use repondre_etat.
  socle::enregistrer_commande("coffre_etat", [](const Appel&) -> ReponseCommande {
    return ecrire_etat_coffre(coffre_etat());
  });
  socle::enregistrer_commande("coffre_deverrouiller", [](const Appel& a) -> ReponseCommande {
    auto code = socle::arg_texte(a, "code");
    if (!code) return std::unexpected(code.error());
    return repondre_etat(coffre_deverrouiller(*code));
  });
  socle::enregistrer_commande("coffre_par_compte", [](const Appel& a) -> ReponseCommande {
    auto mot_de_passe = socle::arg_texte(a, "motDePasse");
    if (!mot_de_passe) return std::unexpected(mot_de_passe.error());
    // Handed over by move because coffre_par_compte takes the string by value and overwrites it in
    // place.
    return repondre_etat(coffre_par_compte(std::move(*mot_de_passe)));
  });
  socle::enregistrer_commande("coffre_verrouiller", [](const Appel&) -> ReponseCommande {
    coffre_verrouiller();
    return Json(nullptr);
  });
  socle::enregistrer_commande("coffre_synchroniser", [](const Appel&) -> ReponseCommande {
    auto e = coffre_synchroniser();
    if (!e) return std::unexpected(e.error());
    // Synchronisation has its own writer: its result is not the EtatCoffre that repondre_etat
    // handles.
    return ecrire_synchro_coffre(*e);
  });
  // The thread starts when the preparation step runs, not during registration, and the result of
  // starting it is returned to that step.
  socle::inscrire_preparation(socle::PlacePreparation::SynchroCoffre,
                              [] { return socle::demarrer_fil("", synchro_coffre_periodique); });
  socle::enregistrer_commande("coffre_copier", [](const Appel& a) -> ReponseCommande {
    auto id = socle::arg_texte(a, "id");
    if (!id) return std::unexpected(id.error());
    auto secondes = coffre_copier(*id);
    if (!secondes) return std::unexpected(secondes.error());
    // The reply carries only the returned number, not the copied text.
    return Json(*secondes);
  });
  socle::enregistrer_commande("coffre_importer", [](const Appel&) -> ReponseCommande {
    return repondre_json(coffre_importer());
  });
  socle::enregistrer_commande("coffre_import_a_la_corbeille", [](const Appel&) -> ReponseCommande {
    if (auto r = coffre_import_a_la_corbeille(); !r) return std::unexpected(r.error());
    return Json(nullptr);
  });
  socle::inscrire_preparation(socle::PlacePreparation::GardienCopie, []() -> Resultat<void> {
    // The hook is looked up when the step runs, so it may be set after registration. Where it is
    // unset no guardian is created and the step still succeeds.
    if (auto& garder = socle::presse_papiers().garder) garder(std::make_shared<GardienDeCopie>());
    return {};
  });
  // This is a plain assignment, not a list: setting the same hook elsewhere would replace this
  // function.
  socle::crochets_sortie().vider_presse_papiers_en_attente = vider_presse_papiers_en_attente;
}

}  // namespace velto::coffre
