// The alert settings, their state and the alert commands.
#include "alerte_mail/reglages.hpp"

#include <fmt/format.h>

#include "commun/fichiers.hpp"
#include "commun/texte.hpp"
#include "socle/commandes.hpp"

namespace velto::alerte_mail {

// A fallback replaces both values together, so no half-read setting gets through: {"actif": false}
// alone leaves son null and gives true, true.
ReglagesAlerte lire_reglages_alerte(std::string_view texte) {
  // The strict reader refuses a key given twice.
  auto j = lire_json(texte);
  if (!j) return {};
  // Both pointers look into j, so they may be used only while j lives; null means the value was
  // not found.
  const Json* actif = nullptr;
  const Json* son = nullptr;
  if (j->is_object()) {
    actif = membre(*j, "actif");
    son = membre(*j, "son");
  } else if (j->is_array() && j->size() == 2) {
    // The array form is positional: [false, true] means alerts off and sound on.
    actif = &(*j)[0];
    son = &(*j)[1];
  }
  if (!actif || !son || !actif->is_boolean() || !son->is_boolean()) return {};
  return {actif->get<bool>(), son->get<bool>()};
}

ReglagesAlerte lire_fichier_reglages_alerte(const std::filesystem::path& chemin) {
  auto texte = lire_fichier(chemin);
  // A file that cannot be read counts like a malformed one, so a first start without the file has
  // alerts and sound on.
  return texte ? lire_reglages_alerte(*texte) : ReglagesAlerte{};
}

std::string texte_reglages_alerte(const ReglagesAlerte& r) {
  // Doubled braces are fmt's escape for literal ones, and a bool prints as true or false, so
  // lire_reglages_alerte can read the result back.
  return fmt::format("{{\n  \"actif\": {},\n  \"son\": {}\n}}", r.actif, r.son);
}

EtatAlertes lire_etat_alertes() {
  VeilleAlertes* c = veille_alertes();
  if (!c) return {};
  // The settings are copied out and the guard, a temporary, goes at the end of this statement, so
  // no lock is held while the answer is built.
  ReglagesAlerte r = *verrou_reglages_alerte(*c);
  return {true, r.actif, r.son};
}

Json json_etat_alertes(const EtatAlertes& e) {
  Json j = Json::object();
  j["disponible"] = e.disponible;
  j["actif"] = e.actif;
  j["son"] = e.son;
  j["rythmeMinutes"] = RYTHME_MINUTES;
  j["notifications"] = "autorisees";
  return j;
}

Resultat<EtatAlertes> regler_alertes(bool actif, bool son) {
  VeilleAlertes* c = veille_alertes();
  if (!c) return std::unexpected(std::string(TEXTE_VEILLE_ABSENTE));
  const ReglagesAlerte r{actif, son};
  // The file is written before memory changes: when the write fails, the running settings and the
  // INBOX states stay as they were and the caller gets the error.
  if (auto e = ecrire_fichier_etat(c->chemin_reglages, texte_reglages_alerte(r)); !e)
    return std::unexpected(fmt::format("Réglages des notifications : {}", e.error()));
  *verrou_reglages_alerte(*c) = r;
  // Switched on again, each box's first poll only records its state.
  if (!actif) verrou_etats_reception(*c)->clear();
  return lire_etat_alertes();
}

namespace {

using socle::Appel;
using socle::ReponseCommande;

ReponseCommande repondre_etat_alertes(const Resultat<EtatAlertes>& e) {
  if (!e) return std::unexpected(e.error());
  return json_etat_alertes(*e);
}

ReponseCommande commande_regler(const Appel& a) {
  auto actif = socle::arg_bool(a, "actif");
  if (!actif) return std::unexpected(actif.error());
  auto son = socle::arg_bool(a, "son");
  if (!son) return std::unexpected(son.error());
  return repondre_etat_alertes(regler_alertes(*actif, *son));
}

ReponseCommande commande_vue(const Appel& a) {
  auto boite = socle::arg_texte_opt(a, "boite");
  if (!boite) return std::unexpected(boite.error());
  auto dossier = socle::arg_texte_opt(a, "dossier");
  if (!dossier) return std::unexpected(dossier.error());
  if (VeilleAlertes* c = veille_alertes()) {
    auto vue = verrou_vue(*c);
    // The outer optional-like result was checked above; this tests presence. A view needs both box
    // and folder, and a call lacking either clears it, after which regle_de_silence holds nothing
    // back.
    if (*boite && *dossier)
      *vue = VueCourante{**boite, **dossier};
    else
      *vue = std::nullopt;
  }
  return Json(nullptr);
}

ReponseCommande commande_regler_boite(const Appel& a) {
  auto boite = socle::arg_texte(a, "boite");
  if (!boite) return std::unexpected(boite.error());
  auto annoncer = socle::arg_bool(a, "annoncer");
  if (!annoncer) return std::unexpected(annoncer.error());
  // Valid arguments end in an error too and change no state; a blank box name just gets a
  // different text.
  if (rogner_unicode(*boite).empty()) return std::unexpected(std::string(TEXTE_BOITE_INCONNUE));
  return std::unexpected(std::string(TEXTE_AVIS_PAR_BOITE));
}

ReponseCommande commande_etat(const Appel&) { return repondre_etat_alertes(lire_etat_alertes()); }

}  // namespace

void enregistrer_commandes_alertes() {
  socle::enregistrer_commande("mail_alertes_regler", commande_regler);
  socle::enregistrer_commande("mail_alertes_vue", commande_vue);
  socle::enregistrer_commande("mail_alertes_clic", [](const Appel&) -> ReponseCommande { return Json(nullptr); });
  socle::enregistrer_commande("mail_alertes_regler_boite", commande_regler_boite);
  // These four names share one handler, which reports the current state and changes nothing.
  for (auto nom : {"mail_alertes_demander", "mail_alertes_etat", "mail_alertes_batterie", "mail_alertes_autoriser"})
    socle::enregistrer_commande(nom, commande_etat);
}

}  // namespace velto::alerte_mail
