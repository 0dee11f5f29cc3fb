/*
 * Decides whether a caller may run an operation and whether an address may be opened or fetched.
 * The hand-written lists in donnees() are turned once, at first use, into sorted tables that are
 * only read afterwards. verifier_appel first looks for a grant that fits the caller; the scope of
 * that grant then selects the address check, if one is due. An operation without a matching grant
 * is refused, and refusals travel back as French text in the error side of Resultat.
 */
#include "configuration/permissions.hpp"

#include "commun/texte.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>

#include "services/reseau.hpp"

namespace velto::configuration::permissions {

namespace {

// One facility as written by hand. The scope covers all its granted operations at once, so an
// operation that needs a different address check cannot simply join the list.
struct FaciliteBrute {
  std::string_view nom;
  Portee portee;
  std::vector<std::string_view> accordees;
  // This list does not itself block anything: an operation is refused because it is absent from
  // the grants. Listing it here makes operation_connue recognise the name.
  std::vector<std::string_view> refusees;
};

// The source of the grants: moving a name from the second list to the first opens that operation
// to the interface. Names must match those in noms_operations.cpp, or the translated name finds no
// grant.
const std::vector<FaciliteBrute>& donnees() {
  static const auto* d = new std::vector<FaciliteBrute>{
      {"application", Portee::Aucune,
       {"version", "nom", "version_cadre", "identifiant", "genre_paquet", "ecouter", "cesser_ecoute",
        "fenetres_multiples"},
       {"afficher", "masquer", "icone_par_defaut", "quitter", "lister_donnees_web", "supprimer_donnees_web",
        "definir_theme", "visibilite_dock"}},
      {"demarrage", Portee::Aucune, {"activer", "desactiver", "est_active"}, {}},
      {"dialogues", Portee::Aucune, {"message", "enregistrer"}, {"ouvrir"}},
      {"evenements", Portee::Aucune, {"ecouter", "cesser", "emettre", "emettre_vers"}, {}},
      {"http", Portee::Recuperation, {"preparer", "envoyer", "lire_corps", "annuler", "annuler_corps"}, {}},
      {"images", Portee::Aucune, {"depuis_rgba", "depuis_octets", "depuis_chemin", "rgba", "taille"}, {}},
      {"menus", Portee::Aucune,
       {"creer", "ajouter", "ajouter_debut", "inserer", "retirer", "retirer_a", "elements", "element", "surgir",
        "defaut", "menu_application", "menu_fenetre", "menu_fenetres_macos", "menu_aide_macos", "texte",
        "definir_texte", "est_actif", "definir_actif", "definir_raccourci", "est_coche", "definir_coche",
        "definir_icone"},
       {}},
      {"notifications", Portee::Aucune,
       {"est_permise", "demander_permission", "etat_permission", "verifier_permissions", "notifier", "afficher",
        "afficher_lot", "annuler_en_attente", "en_attente", "actives", "retirer_actives", "types_actions",
        "ecouter_actions", "creer_canal", "supprimer_canal", "canaux"},
       {}},
      {"ouvreur", Portee::Url, {"ouvrir_adresse"}, {"ouvrir_chemin", "reveler"}},
      {"systeme", Portee::Aucune,
       {"architecture", "extension_executables", "famille", "langue", "type", "plateforme", "version"},
       {"nom_hote"}},
      {"chemins", Portee::Aucune,
       {"resoudre_base", "resoudre", "normaliser", "joindre", "dossier", "extension", "nom", "est_absolu"},
       {}},
      {"processus", Portee::Aucune, {"quitter", "redemarrer"}, {}},
      {"ressources", Portee::Aucune, {"liberer"}, {}},
      {"stockage", Portee::Aucune, {"obtenir", "lire", "ecrire", "supprimer", "enregistrer"},
       {"charger", "contient", "cles", "valeurs", "entrees", "taille", "vider", "reinitialiser", "recharger"}},
      {"zone", Portee::Aucune,
       {"creer", "obtenir", "retirer", "definir_icone", "definir_menu", "definir_info_bulle", "definir_titre",
        "definir_visible", "dossier_icones", "icone_modele", "icone_et_modele", "menu_clic_gauche"},
       {}},
      {"mise_a_jour", Portee::Aucune, {"verifier", "telecharger", "installer", "telecharger_installer"}, {}},
      {"vues", Portee::Aucune, {"lister", "position", "taille", "outils_developpement"},
       {"creer", "creer_fenetre", "fermer", "masquer", "afficher", "deplacer", "redimensionner", "focus", "zoom",
        "couleur_fond", "redimensionnement_auto", "changer_fenetre", "imprimer", "effacer_donnees"}},
      {"fenetres", Portee::Aucune,
       {// queries
        "lister", "facteur_echelle", "position_interieure", "position_exterieure", "taille_interieure",
        "taille_exterieure", "est_plein_ecran", "est_minimisee", "est_maximisee", "a_le_focus", "est_decoree",
        "est_redimensionnable", "est_maximisable", "est_minimisable", "est_fermable", "est_visible", "est_active",
        "est_au_premier_plan", "titre", "ecran_courant", "ecran_principal", "ecran_au_point", "ecrans",
        "position_curseur", "theme", "activite_mobile", "scene_mobile",
        // actions
        "afficher", "masquer", "fermer", "minimiser", "maximiser", "restaurer", "basculer_maximisation",
        "basculer_maximisation_glisser", "donner_focus", "definir_titre", "commencer_deplacement"},
       {"creer", "detruire", "definir_position", "definir_taille", "definir_taille_min", "definir_taille_max",
        "limites_taille", "centrer", "deminimiser", "definir_decorations", "ombre", "effets", "couleur_fond",
        "icone", "definir_theme", "style_barre_titre", "toujours_devant", "toujours_derriere", "tous_bureaux",
        "cacher_barre_taches", "plein_ecran", "plein_ecran_simple", "definir_redimensionnable",
        "definir_maximisable", "definir_minimisable", "definir_fermable", "definir_active", "definir_focusable",
        "capturer_curseur", "icone_curseur", "placer_curseur", "visibilite_curseur", "ignorer_curseur",
        "protection_contenu", "badge", "etiquette_badge", "icone_superposee", "progression",
        "demander_attention", "redimensionner_glisser"}},
      // Facilities the interface holds nothing of.
      {"raccourcis", Portee::Aucune, {}, {"enregistrer", "desenregistrer", "tout_desenregistrer", "est_enregistre"}},
      {"etat_fenetres", Portee::Aucune, {}, {"enregistrer", "restaurer", "nom_fichier"}},
      {"journal", Portee::Aucune, {}, {"ecrire"}},
  };
  return *d;
}

struct Tables {
  std::vector<Facilite> facilites;
  std::vector<EntreeOctroi> octrois;      // sorted by operation
  std::vector<std::string> connues;       // sorted
  std::vector<std::string> noms_octrois;  // storage behind EntreeOctroi::operation
};

const Tables& tables() {
  static const Tables* t = [] {
    auto* t = new Tables();
    // The scope travels with its name, so the sort below cannot separate them.
    std::vector<std::pair<std::string, Portee>> accordees;
    for (const auto& f : donnees()) {
      // The two lists stay empty for now and are filled at the end by position, which relies on
      // facilites keeping the order of donnees().
      t->facilites.push_back({f.nom, {}, {}});
      for (auto op : f.accordees) accordees.emplace_back(fmt::format("{}:{}", f.nom, op), f.portee);
      for (auto op : f.refusees) t->connues.push_back(fmt::format("{}:{}", f.nom, op));
    }
    // verifier_operation searches by halves over the full "facility:operation" text, so this order
    // is a precondition of each lookup.
    std::sort(accordees.begin(), accordees.end());
    t->noms_octrois.reserve(accordees.size());
    for (const auto& [nom, portee] : accordees) {
      t->noms_octrois.push_back(nom);
      t->connues.push_back(nom);
    }
    // Runs only once noms_octrois is complete, because the entries refer to the strings stored
    // there. A name appended later could reallocate the vector and leave those references
    // dangling.
    for (std::size_t i = 0; i < accordees.size(); ++i) {
      // Each granted operation gets a single grant: label "main", origin Origine::Application, and
      // the scope of its facility. The second label list is empty and so matches nothing.
      Octroi o{{"main"}, {}, Origine::Application, accordees[i].second};
      t->octrois.push_back({t->noms_octrois[i], {std::move(o)}});
    }
    // Granted and refused names were appended in separate groups; operation_connue needs them
    // merged in one sorted order.
    std::sort(t->connues.begin(), t->connues.end());
    // The facility views point into the sorted storage, facility by facility.
    for (std::size_t i = 0; i < donnees().size(); ++i) {
      const auto& f = donnees()[i];
      // These are the bare names from donnees(), such as "lire", without the "stockage:" prefix
      // that the grants carry.
      for (auto op : f.accordees) t->facilites[i].accordees.push_back(op);
      for (auto op : f.refusees) t->facilites[i].refusees.push_back(op);
    }
    return t;
  }();
  return *t;
}

// Labels are compared whole, without wildcards: "main" does not cover "main-2", and an empty list
// matches no label.
bool motif_correspond(const std::vector<std::string>& motifs, std::string_view label) {
  return std::any_of(motifs.begin(), motifs.end(), [&](const std::string& m) { return m == label; });
}

// The parameter is unsigned for a reason: where char is signed, the bytes of an accented letter
// would be negative and count as controls. Callers cast before calling.
bool controle(unsigned char c) { return c < 0x20 || c == 0x7f; }

// A host label of the fetch scope: ASCII letters, digits and hyphens.
bool label_valide(std::string_view l) {
  // 63 is the DNS limit for one label. Refusing an empty label also rejects hosts with two dots in
  // a row.
  if (l.empty() || l.size() > 63) return false;
  return std::all_of(l.begin(), l.end(), [](char c) {
    return est_alnum_ascii(c) || c == '-';
  });
}

}  // namespace

const std::vector<Facilite>& facilites() { return tables().facilites; }
const std::vector<EntreeOctroi>& table_octrois() { return tables().octrois; }

// True for granted and refused operations alike, so it separates a refused name from an unknown
// one and must not serve as a permission check: "fenetres:creer" is known, yet verifier_operation
// refuses it.
bool operation_connue(std::string_view operation) {
  const auto& c = tables().connues;
  return std::binary_search(c.begin(), c.end(), operation, std::less<>());
}

std::string texte_operation_refusee(std::string_view operation) {
  return fmt::format("L’opération « {} » n’est pas permise à l’interface.", operation);
}

std::string texte_adresse_refusee(std::string_view adresse) {
  return fmt::format("L’adresse « {} » n’est pas permise.", adresse);
}

Resultat<Portee> verifier_operation(std::string_view operation, const Appelant& appelant) {
  const auto& t = tables().octrois;
  auto it = std::lower_bound(t.begin(), t.end(), operation,
                             [](const EntreeOctroi& e, std::string_view o) { return e.operation < o; });
  // lower_bound yields the first name not below the one sought, which may be a neighbour:
  // "fenetres:creer" lands on "fenetres:definir_titre". Only equality makes it a hit.
  if (it == t.end() || it->operation != operation) return std::unexpected(texte_operation_refusee(operation));
  for (const auto& o : it->octrois) {
    if (o.origine != appelant.origine) continue;
    // The origin must already have matched; after that, either the view's label or the window's
    // label is enough. The first fitting grant supplies the scope.
    if (motif_correspond(o.vues, appelant.vue) || motif_correspond(o.fenetres, appelant.fenetre)) return o.portee;
  }
  // A granted operation called from the wrong place gets the same text as an unknown one.
  return std::unexpected(texte_operation_refusee(operation));
}

Resultat<void> verifier_adresse_ouverture(std::string_view adresse) {
  // The web schemes include their slashes, so "https:page" is refused, while mailto and tel take
  // their content right after the colon.
  static constexpr std::array<std::string_view, 4> permis{"https://", "http://", "mailto:", "tel:"};
  auto deux_points = adresse.find(':');
  bool ok = deux_points != std::string_view::npos &&
            std::none_of(adresse.begin(), adresse.end(), [](char c) { return controle(static_cast<unsigned char>(c)); });
  if (ok) {
    // The scheme is compared without regard to case, as schemes are.
    std::string debut = minuscules_ascii(adresse.substr(0, deux_points)) + std::string(adresse.substr(deux_points));
    ok = std::any_of(permis.begin(), permis.end(), [&](std::string_view p) { return debut.starts_with(p); });
  }
  if (!ok) return std::unexpected(texte_adresse_refusee(adresse));
  return {};
}

// Checks the written text before parsing it. On success the host is present and not empty, which
// verifier_adresse_recuperation relies on when it dereferences it.
Resultat<services::UrlAnalysee> analyser_adresse_web(std::string_view adresse) {
  auto refus = [&] { return std::unexpected(texte_adresse_refusee(adresse)); };
  // What the URL parser would forgive is refused here: controls and spaces
  // anywhere, and any form but "scheme://authority".
  if (std::any_of(adresse.begin(), adresse.end(),
                  [](char c) { return controle(static_cast<unsigned char>(c)) || c == ' '; }))
    return refus();
  auto sep = adresse.find("://");
  if (sep == std::string_view::npos || sep == 0) return refus();
  // The authority as written, up to the first slash, backslash, question mark
  // or hash, as browsers read web addresses. User information would hide the
  // real host from a reader; a percent-encoded, bracketed or non-ASCII host is
  // not the host a reader sees either.
  auto reste = adresse.substr(sep + 3);
  auto autorite = reste.substr(0, reste.find_first_of("/\\?#"));
  if (autorite.empty() || autorite.find_first_of("@%[]") != std::string_view::npos ||
      std::any_of(autorite.begin(), autorite.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x80; }))
    return refus();
  auto u = services::analyser_url(adresse);
  if (!u || !u->hote || u->hote->empty()) return refus();
  return u;
}

Resultat<services::UrlAnalysee> verifier_adresse_recuperation(std::string_view adresse) {
  auto a = analyser_adresse_web(adresse);
  if (!a) return a;
  // Denied: every plain http address and any port but the default one.
  // Allowed: https on a sub-domain.
  if (a->schema != "https" || a->port) return std::unexpected(texte_adresse_refusee(adresse));
  for (std::string_view d : services::domaines_de_service()) {
    const std::string& h = *a->hote;
    // With the domain "service.test" (12 characters), "api.service.test" passes: 16 exceeds 13 and
    // the character at index 3 is a dot. "monservice.test" fails, with an "n" at index 2, and the
    // bare domain is too short. The length test must come first, or the index would wrap.
    if (h.size() <= d.size() + 1 || !h.ends_with(d) || h[h.size() - d.size() - 1] != '.') continue;
    // What stands before the domain may have several levels: "a.b.service.test" leaves "a" and
    // "b", and each must be valid.
    auto labels = decouper(std::string_view(h).substr(0, h.size() - d.size() - 1), '.');
    if (std::all_of(labels.begin(), labels.end(), label_valide)) return a;
  }
  return std::unexpected(texte_adresse_refusee(adresse));
}

// The operation is checked before the address, so a caller without a grant learns nothing about
// the address rules. The address is ignored when the scope is Portee::Aucune.
Resultat<void> verifier_appel(std::string_view operation, const Appelant& appelant,
                              std::optional<std::string_view> adresse) {
  auto portee = verifier_operation(operation, appelant);
  if (!portee) return std::unexpected(portee.error());
  switch (*portee) {
    case Portee::Aucune:
      return {};
    case Portee::Url:
      // A missing address becomes an empty text, which has no colon and is therefore refused.
      return verifier_adresse_ouverture(adresse.value_or(""));
    case Portee::Recuperation: {
      // Only preparing a request names an address; the other operations of the
      // facility act on a request prepared (and checked) before.
      if (!adresse) return {};
      auto a = verifier_adresse_recuperation(*adresse);
      if (!a) return std::unexpected(a.error());
      return {};
    }
  }
  return {};
}

}  // namespace velto::configuration::permissions
