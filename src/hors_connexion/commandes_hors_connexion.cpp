// The offline folders' commands in the dispatcher.
#include "hors_connexion/commandes_hors_connexion.hpp"

#include <exception>
#include <type_traits>

#include <fmt/format.h>

#include "commun/runtime.hpp"
#include "hors_connexion/boucle.hpp"
#include "hors_connexion/etat.hpp"
#include "hors_connexion/listage.hpp"
#include "hors_connexion/paires.hpp"
#include "hors_connexion/parcours.hpp"
#include "services/requetes_http.hpp"
#include "socle/commandes.hpp"

namespace velto::hors_connexion {

namespace {

// Runs a body on the blocking pool and answers its JSON or its text.
template <typename F>
socle::ReponseCommande sur_le_reservoir_bloquant(F&& corps) {
  // Declared outside the try block so that a normal result and a caught exception leave by the
  // same path. The calling thread waits in get() until the body has finished.
  std::invoke_result_t<F> r;
  try {
    r = Runtime::partage().bloquant(std::forward<F>(corps)).get();
  } catch (const std::exception& e) {
    // An exception becomes an error text for the interface instead of leaving the command handler.
    r = std::unexpected(fmt::format("Opération interrompue : {}", e.what()));
  } catch (...) {
    r = std::unexpected("Opération interrompue : exception inconnue");
  }
  if (!r) return std::unexpected(std::move(r.error()));
  return socle::ValeurReponse(std::move(*r));
}

// Reads `id` and `relatif`, then runs the body with them on the blocking pool.
template <typename F>
socle::ReponseCommande avec_id_et_relatif(const socle::Appel& a, F corps) {
  // Arguments are read in a fixed order and the first failure is answered, so a call lacking both
  // is told about id. Nothing reaches the pool until both are read.
  auto id = socle::arg_texte(a, "id");
  if (!id) return std::unexpected(id.error());
  auto relatif = socle::arg_texte(a, "relatif");
  if (!relatif) return std::unexpected(relatif.error());
  // The closure owns both strings and a copy of the body, so the work on the other thread holds no
  // reference to the call.
  return sur_le_reservoir_bloquant([corps, i = std::move(*id), r = std::move(*relatif)] { return corps(i, r); });
}

}  // namespace

// The handlers share one form: arguments are read and refused on the calling thread, then the work
// on disk or network goes to the blocking pool. A new command that does slow work should keep to
// it, with captures by value.
void enregistrer_commandes_hors_connexion() {
  using namespace socle;
  enregistrer_commande("hors_connexion_etat", [](const Appel& a) -> ReponseCommande {
    auto d = arg_i32_opt(a, "decalageMinutes");
    if (!d) return std::unexpected(d.error());
    // Noted before the work is queued, so the state is computed after the new offset is in place.
    noter_decalage(*d);
    return sur_le_reservoir_bloquant([] { return etat_hors_connexion(); });
  });
  enregistrer_commande("hors_connexion_estimer", [](const Appel& a) -> ReponseCommande {
    auto distant = arg_texte(a, "distant");
    if (!distant) return std::unexpected(distant.error());
    return sur_le_reservoir_bloquant([d = *distant] { return hors_connexion_estimer(d); });
  });
  // Also registers hors_connexion_synchroniser and the start of the two threads, so this function
  // is the single entry point for the offline commands.
  enregistrer_boucle_hors_connexion();
  enregistrer_commande("hors_connexion_ajouter", [](const Appel& a) -> ReponseCommande {
    auto distant = arg_texte(a, "distant");
    if (!distant) return std::unexpected(distant.error());
    // Both arguments are checked before any work, so a bad choisir leaves no half-added pair.
    auto choisir = arg_bool(a, "choisir");
    if (!choisir) return std::unexpected(choisir.error());
    return sur_le_reservoir_bloquant([d = *distant, c = *choisir] { return ajouter_paire(d, c); });
  });
  enregistrer_commande("hors_connexion_ouvrir", [](const Appel& a) -> ReponseCommande {
    auto id = arg_texte(a, "id");
    if (!id) return std::unexpected(id.error());
    // The return type is written out because the two returns have different types, an error and a
    // Json, which a lambda cannot reconcile by itself. Success answers null.
    return sur_le_reservoir_bloquant([i = *id]() -> Resultat<Json> {
      if (auto r = ouvrir_dossier_paire(i); !r) return std::unexpected(r.error());
      return Json(nullptr);
    });
  });
  enregistrer_commande("hors_connexion_arreter", [](const Appel& a) -> ReponseCommande {
    auto id = arg_texte(a, "id");
    if (!id) return std::unexpected(id.error());
    return sur_le_reservoir_bloquant([i = *id] { return arreter_paire(i); });
  });
  enregistrer_commande("hors_connexion_lister", [](const Appel& a) -> ReponseCommande {
    return avec_id_et_relatif(a, [](std::string i, std::string r) { return lister_dossier_local(i, r); });
  });
  enregistrer_commande("hors_connexion_lire", [](const Appel& a) -> ReponseCommande {
    return avec_id_et_relatif(a, [](std::string i, std::string r) { return lire_hors_connexion(i, r); });
  });
  enregistrer_commande("hors_connexion_ouvrir_fichier", [](const Appel& a) -> ReponseCommande {
    return avec_id_et_relatif(a, [](std::string i, std::string r) { return ouvrir_fichier_local(i, r); });
  });
  enregistrer_commande("hors_connexion_creer_dossier", [](const Appel& a) -> ReponseCommande {
    // Read ahead of the shared helper, so a missing nom is reported before a missing id or
    // relatif. The name then travels in the closure, since the helper passes only the other two.
    auto nom = arg_texte(a, "nom");
    if (!nom) return std::unexpected(nom.error());
    return avec_id_et_relatif(
        a, [n = *nom](std::string i, std::string r) { return creer_dossier_local(i, r, n); });
  });
  enregistrer_commande("hors_connexion_ecrire", [](const Appel& a) -> ReponseCommande {
    auto depot = lire_depot(a);
    if (!depot) return std::unexpected(depot.error());
    // The description comes from the call's arguments and the content from its payload; a faulty
    // description is refused before the payload is read.
    auto corps = services::lire_corps_recu(a.charge);
    if (!corps) return std::unexpected(corps.error());
    // Both are moved into the closure, which avoids copying a whole file's content once more.
    return sur_le_reservoir_bloquant([d = std::move(*depot), c = std::move(*corps)] { return ecrire_local(d, c); });
  });
}

}  // namespace velto::hors_connexion
