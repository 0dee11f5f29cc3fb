/*
 * Lets the interface pick files or folders, open a file and show one in the file manager. The
 * choosers block until the dialog's future is ready, keep the answers that are absolute local
 * paths, register them with retenir_fichiers_choisis and send them back as JSON. The open and show
 * commands take a path from the interface and refuse it unless verifier_fichier_ouvrable accepts
 * it.
 */
#include "services/choix.hpp"

#include <fmt/format.h>

#include <future>
#include <memory>
#include <optional>

#include "commun/runtime.hpp"
#include "commun/utf8.hpp"
#include "services/copies.hpp"
#include "services/registres.hpp"
#include "socle/dialogues.hpp"
#include "socle/ouvreur.hpp"

namespace velto::services {
namespace {

using socle::ReponseChemins;
using socle::ReponseChemin;

// Waits for a chooser: nothing when it ended without answering.
template <typename R>
std::optional<R> attendre(
    const std::function<std::future<R>(socle::OptionsDialogue)>& facilite, socle::OptionsDialogue options) {
  // An empty std::function would throw when called, so a chooser that was not supplied counts as
  // one that did not answer.
  if (!facilite) return std::nullopt;
  try {
    auto f = facilite(std::move(options));
    if (!f.valid()) return std::nullopt;
    auto r = f.get();
    if (!r) return std::nullopt;
    return r;
  } catch (const std::exception&) {
    // A promise destroyed without a value makes get() throw, so a dialog that vanishes ends up
    // here as well.
    return std::nullopt;
  }
}

struct Tri {
  std::vector<std::string> chemins;
  std::vector<std::string> erreurs;
};

Json liste_textes(const std::vector<std::string>& chemins) {
  Json j = Json::array();
  // JSON text must be UTF-8 while a Linux path can hold any bytes but NUL; only the reply is
  // altered, the paths being registered with their own bytes.
  for (const auto& c : chemins) j.push_back(utf8_avec_remplacement(c));
  return j;
}

}  // namespace

socle::ReponseCommande commande_choisir_fichiers(const socle::Appel& a) {
  auto multiple = socle::arg_bool(a, "multiple");
  if (!multiple) return std::unexpected(multiple.error());
  auto extensions = socle::arg_liste_textes(a, "extensions");
  if (!extensions) return std::unexpected(extensions.error());
  socle::OptionsDialogue o;
  o.titre = *multiple ? "Choisir des fichiers" : "Choisir un fichier";
  o.multiple = *multiple;
  // Without extensions no filter is added, rather than one with an empty list.
  if (!extensions->empty()) o.filtres.push_back({"Fichiers acceptés", *extensions});
  auto r = attendre<ReponseChemins>(socle::dialogues().ouvrir_fichiers, std::move(o));
  if (!r) return std::unexpected("Le sélecteur de fichiers s’est fermé.");
  // r tells whether the chooser answered, *r is its answer, **r the choice, which may be absent,
  // and ***r the list. An absent choice is an empty array, not an error.
  if (!**r) return Json::array();
  std::vector<std::string> reponses = ***r;
  // The dialog is not relied on to respect the single choice: any answer past the first is
  // dropped.
  if (!*multiple && reponses.size() > 1) reponses.resize(1);
  Tri tri;
  try {
    // The sorting runs on the shared Runtime while this thread waits in get(). The lambda holds
    // its own copy of the answers, and an exception that comes out of get() becomes an error
    // reply.
    tri = Runtime::partage()
              .bloquant([reponses] {
                Tri t;
                for (const auto& rep : reponses) {
                  auto c = chemin_local(rep);
                  if (c)
                    t.chemins.push_back(*c);
                  else
                    t.erreurs.push_back("Un fichier choisi est illisible : " + c.error());
                }
                return t;
              })
              .get();
  } catch (const std::exception& ex) {
    return std::unexpected(fmt::format("La lecture des fichiers choisis s’est interrompue : {}", ex.what()));
  }
  // Refusals are reported only when nothing was accepted: of three answers with one refused, two
  // are returned and the message is dropped.
  if (tri.chemins.empty() && !tri.erreurs.empty()) {
    std::string texte;
    for (std::size_t i = 0; i < tri.erreurs.size(); ++i) texte += (i ? "\n" : "") + tri.erreurs[i];
    return std::unexpected(texte);
  }
  // Registered before the reply leaves, so the interface can use the paths as soon as it has them.
  retenir_fichiers_choisis(tri.chemins);
  return liste_textes(tri.chemins);
}

Resultat<std::string> chemin_local(const std::string& reponse) {
  if (reponse.starts_with('/') && reponse.find('\0') == std::string::npos) return reponse;
  return std::unexpected(fmt::format("« {} » n’est pas un chemin local", utf8_avec_remplacement(reponse)));
}

std::optional<socle::ReponseChemins> attendre_choix_dossiers(socle::OptionsDialogue options) {
  return attendre<ReponseChemins>(socle::dialogues().choisir_dossiers, std::move(options));
}

socle::ReponseCommande commande_choisir_dossiers(const socle::Appel&) {
  socle::OptionsDialogue o;
  o.titre = "Choisir des dossiers";
  o.multiple = true;
  auto r = attendre<ReponseChemins>(socle::dialogues().choisir_dossiers, std::move(o));
  if (!r) return std::unexpected("Le sélecteur de dossiers s’est fermé.");
  if (!**r) return Json::array();
  std::vector<std::string> chemins;
  // Refused answers are skipped without a message here, so a choice with no local path at all
  // gives an empty array.
  for (const auto& rep : ***r)
    if (chemin_local(rep)) chemins.push_back(rep);
  retenir_fichiers_choisis(chemins);
  return liste_textes(chemins);
}

socle::ReponseCommande commande_choisir_dossier(const socle::Appel&) {
  socle::OptionsDialogue o;
  o.titre = "Choisir un dossier";
  o.multiple = false;
  auto r = attendre<ReponseChemins>(socle::dialogues().choisir_dossiers, std::move(o));
  if (!r) return std::unexpected("Le sélecteur de dossier s’est fermé.");
  // The empty list is ruled out before front(), which is undefined on an empty vector.
  if (!**r || (***r).empty()) return Json(nullptr);
  const std::string rep = (***r).front();
  if (!chemin_local(rep)) return Json(nullptr);
  retenir_fichiers_choisis({rep});
  return Json(utf8_avec_remplacement(rep));
}

socle::ReponseCommande commande_open_chosen_path(const socle::Appel& a) {
  auto chemin = socle::arg_texte(a, "path");
  if (!chemin) return std::unexpected(chemin.error());
  if (!verifier_fichier_ouvrable(*chemin))
    return std::unexpected("Ce fichier n’a pas été choisi dans VeltoSuite : son ouverture est refusée.");
  auto r = ouvrir_avec_le_poste(*chemin);
  if (!r) return std::unexpected(r.error());
  return Json(nullptr);
}

socle::ReponseCommande commande_afficher_dans_le_dossier(const socle::Appel& a) {
  auto chemin = socle::arg_texte(a, "path");
  if (!chemin) return std::unexpected(chemin.error());
  if (!verifier_fichier_ouvrable(*chemin))
    return std::unexpected("Ce fichier n’a pas été choisi dans VeltoSuite : il ne peut pas être montré.");
  auto canon = forme_canonique(std::filesystem::path(*chemin));
  if (!canon) return std::unexpected("Le dossier n’a pas pu être ouvert : " + canon.error());
  // The file manager is asked without waiting for it; a failure known at once
  // still makes the reply.
  struct Issue {
    bool en_cours = true;
    std::optional<std::string> erreur;
  };
  // Shared with the callback, which may run after this command has returned and must still find
  // the object alive.
  auto issue = std::make_shared<Issue>();
  socle::reveler_chemin(*canon, [issue](Resultat<void> r) {
    if (issue->en_cours && !r) issue->erreur = r.error();
  });
  // From here on a late failure is ignored by the callback, the reply being decided by what came
  // during the call.
  issue->en_cours = false;
  if (issue->erreur) return std::unexpected("Le dossier n’a pas pu être ouvert : " + *issue->erreur);
  return Json(nullptr);
}

}  // namespace velto::services
