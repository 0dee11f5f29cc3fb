// The offline state for the interface and the two commands that read it.
#include "hors_connexion/etat.hpp"

#include <sys/stat.h>

#include <exception>
#include <type_traits>

#include <fmt/format.h>

#include "commun/fichiers.hpp"
#include "commun/runtime.hpp"
#include "comptes/credentials.hpp"
#include "hors_connexion/boucle.hpp"
#include "hors_connexion/listage.hpp"
#include "hors_connexion/paires.hpp"
#include "hors_connexion/parcours.hpp"
#include "services/requetes_http.hpp"
#include "socle/commandes.hpp"

namespace velto::hors_connexion {

Garde<std::optional<std::string>>& PASSAGE_EN_COURS() {
  static Garde<std::optional<std::string>> g;
  return g;
}
Garde<ProgressionPassage>& PROGRESSION_EN_COURS() {
  static Garde<ProgressionPassage> g;
  return g;
}
std::atomic<std::int32_t>& DECALAGE_MINUTES() {
  static std::atomic<std::int32_t> d{0};
  return d;
}
Garde<std::map<std::string, std::shared_ptr<std::atomic<bool>>>>& ARRETS_DE_PASSAGE() {
  static Garde<std::map<std::string, std::shared_ptr<std::atomic<bool>>>> g;
  return g;
}

void noter_decalage(std::optional<std::int32_t> minutes) {
  if (minutes && *minutes >= -DECALAGE_MAX_MINUTES && *minutes <= DECALAGE_MAX_MINUTES) DECALAGE_MINUTES().store(*minutes);
}

namespace {

Json avancement(const std::string& id) {
  auto& g = PROGRESSION_EN_COURS();
  std::lock_guard v(g.verrou);
  if (g.valeur.paire != id) return nullptr;
  const auto& c = *g.valeur.compteurs;
  const std::uint64_t total = c.fichiers_total.load();
  const char* phase = nullptr;
  switch (Phase(c.phase.load())) {
    case Phase::Cloud: phase = "cloud"; break;
    case Phase::Pc: phase = "pc"; break;
    case Phase::Transferts: phase = total > 0 ? "transferts" : nullptr; break;
    case Phase::Aucune: break;
  }
  if (!phase) return nullptr;
  Json a = Json::object();
  a["phase"] = phase;
  a["dossiersLus"] = c.dossiers_lus.load();
  a["fichiersFaits"] = std::min(c.fichiers_faits.load(), total);
  a["fichiersTotal"] = total;
  a["octetsFaits"] = c.octets_faits.load();
  a["octetsTotal"] = c.octets_total.load();
  return a;
}


}  // namespace

Json lister_paires(const Journal* journal) {
  std::optional<std::string> en_cours;
  {
    auto& g = PASSAGE_EN_COURS();
    std::lock_guard v(g.verrou);
    en_cours = g.valeur;
  }
  Json paires = Json::array();
  if (journal)
    for (const auto& p : journal->paires) {
      Json vue = Json::object();
      vue["id"] = p.id;
      vue["distant"] = p.distant;
      vue["nom"] = nom_de_chemin(p.distant);
      vue["local"] = p.local;
      vue["present"] = est_dossier(p.local);
      vue["enCours"] = en_cours == p.id;
      vue["dernierPassage"] = p.dernier_passage;
      vue["derniereReussite"] = p.derniere_reussite;
      vue["erreur"] = p.erreur ? Json(*p.erreur) : Json(nullptr);
      vue["horsLigne"] = p.hors_ligne;
      vue["conflits"] = p.conflits;
      vue["problemes"] = p.problemes;
      vue["fichiers"] = p.fichiers.size();
      vue["avancement"] = avancement(p.id);
      paires.push_back(std::move(vue));
    }
  Json r = Json::object();
  r["compte"] = journal != nullptr;
  r["paires"] = std::move(paires);
  return r;
}

Resultat<Json> etat_hors_connexion() {
  auto compte = comptes::compte_courant();
  if (!compte) return lister_paires(nullptr);
  auto donnees = dossier_donnees_hors_connexion();
  if (!donnees) return std::unexpected(donnees.error());
  auto& cache = JOURNAL_EN_CACHE();
  std::lock_guard v(cache.verrou);
  return lister_paires(&journal_du_compte(cache, *donnees, compte->cle));
}

namespace {

// Runs a body on the blocking pool and answers its JSON or its text.
template <typename F>
shell::ReponseCommande sur_le_reservoir_bloquant(F&& corps) {
  std::invoke_result_t<F> r;
  try {
    r = Runtime::partage().bloquant(std::forward<F>(corps)).get();
  } catch (const std::exception& e) {
    r = std::unexpected(fmt::format("Opération interrompue : {}", e.what()));
  } catch (...) {
    r = std::unexpected("Opération interrompue : exception inconnue");
  }
  if (!r) return std::unexpected(std::move(r.error()));
  return shell::ValeurReponse(std::move(*r));
}

// Reads `id` and `relatif`, then runs the body with them on the blocking pool.
template <typename F>
shell::ReponseCommande avec_id_et_relatif(const shell::Appel& a, F corps) {
  auto id = shell::arg_texte(a, "id");
  if (!id) return std::unexpected(id.error());
  auto relatif = shell::arg_texte(a, "relatif");
  if (!relatif) return std::unexpected(relatif.error());
  return sur_le_reservoir_bloquant([corps, i = std::move(*id), r = std::move(*relatif)] { return corps(i, r); });
}

}  // namespace

void enregistrer_commandes_hors_connexion() {
  using namespace shell;
  enregistrer_commande("hors_connexion_etat", [](const Appel& a) -> ReponseCommande {
    auto d = arg_i32_opt(a, "decalageMinutes");
    if (!d) return std::unexpected(d.error());
    noter_decalage(*d);
    return sur_le_reservoir_bloquant([] { return etat_hors_connexion(); });
  });
  enregistrer_commande("hors_connexion_estimer", [](const Appel& a) -> ReponseCommande {
    auto distant = arg_texte(a, "distant");
    if (!distant) return std::unexpected(distant.error());
    return sur_le_reservoir_bloquant([d = *distant] { return hors_connexion_estimer(d); });
  });
  enregistrer_boucle_hors_connexion();
  enregistrer_commande("hors_connexion_ajouter", [](const Appel& a) -> ReponseCommande {
    auto distant = arg_texte(a, "distant");
    if (!distant) return std::unexpected(distant.error());
    auto choisir = arg_bool(a, "choisir");
    if (!choisir) return std::unexpected(choisir.error());
    return sur_le_reservoir_bloquant([d = *distant, c = *choisir] { return ajouter_paire(d, c); });
  });
  enregistrer_commande("hors_connexion_ouvrir", [](const Appel& a) -> ReponseCommande {
    auto id = arg_texte(a, "id");
    if (!id) return std::unexpected(id.error());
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
    auto nom = arg_texte(a, "nom");
    if (!nom) return std::unexpected(nom.error());
    return avec_id_et_relatif(
        a, [n = *nom](std::string i, std::string r) { return creer_dossier_local(i, r, n); });
  });
  enregistrer_commande("hors_connexion_ecrire", [](const Appel& a) -> ReponseCommande {
    auto depot = lire_depot(a);
    if (!depot) return std::unexpected(depot.error());
    auto corps = services::lire_corps_recu(a.charge);
    if (!corps) return std::unexpected(corps.error());
    return sur_le_reservoir_bloquant([d = std::move(*depot), c = std::move(*corps)] { return ecrire_local(d, c); });
  });
}

}  // namespace velto::hors_connexion
