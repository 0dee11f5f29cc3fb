// The mail copy's setup step and the slots it fills.
#include "cache_mail/installation.hpp"

#include "cache_mail/copie.hpp"
#include "mail/crochets_copie.hpp"
#include "cache_mail/enregistrements.hpp"
#include "cache_mail/lecture_copie.hpp"
#include "cache_mail/marques.hpp"
#include "cache_mail/stockage.hpp"
#include "cache_mail/travailleur.hpp"
#include "comptes/oubli.hpp"
#include "socle/preparation.hpp"

namespace velto::cache_mail {

namespace {

// Ties the mail copy to the rest of the program through hooks and a preparation step. The hooks
// are filled at once, but the context they look up exists only after the preparation has run, so
// those defined here test it for null first. Removing a box deletes its rows under the slot, and
// any failure there leads to erasing the whole copy.
constexpr std::string_view SQL_SUPPRIMER_DUREE = "DELETE FROM durees WHERE boite = ?1";
constexpr std::string_view SQL_SUPPRIMER_LISTE = "DELETE FROM listes WHERE boite = ?1";

// Rows are found by the box's fingerprint. The first failure stops the work and may leave part of
// the rows, which the caller must handle; a failed compaction counts as a failure too.
Resultat<void> supprimer_lignes_boite(Copie& copie, std::string_view boite) {
  std::string empreinte = empreinte_boite(copie, boite);
  auto dossiers = dossiers_copies(copie, empreinte);
  if (!dossiers) return std::unexpected(dossiers.error());
  for (const auto& [cle, etat] : *dossiers)
    if (auto r = supprimer_dossier_copie(copie, cle); !r) return r;
  for (auto sql : {SQL_SUPPRIMER_DUREE, SQL_SUPPRIMER_LISTE}) {
    auto s = copie.base.preparer_en_cache(sql);
    if (!s) return std::unexpected(s.error());
    if (auto r = (*s)->lier_texte(1, empreinte); !r) return r;
    if (auto r = (*s)->executer(); !r) return r;
  }
  return compacter_copie(copie);
}

}  // namespace

// False when the context was already set, so a second call must not start the work again.
bool preparer_copie(const std::filesystem::path& dossier) {
  return definir_copie_mails(std::make_unique<CopieMails>(lire_fichier_reglages(dossier), dossier));
}

void retirer_boite_du_cache(std::string_view adresse) {
  CopieMails* c = copie_mails();
  if (!c) return;
  std::string cle = cle_boite(adresse);
  // Done before the database test, so the box is forgotten even when no file exists.
  c->boites_copiees.prendre()->erase(cle);
  if (!base_presente(c->dossier)) return;
  // `fetch_add` returns the old value, hence the + 1: from 4, both the counter and `generation`
  // become 5. The opening below is tied to that number.
  const std::uint64_t generation = c->generation.fetch_add(1) + 1;
  Resultat<void> r;
  {
    auto slot = c->copie.prendre();
    // Erased meanwhile: nothing of the box is left to remove.
    auto copie = ouvrir_copie_gardee(*c, slot, {.generation = generation, .si_active = false});
    if (!copie)
      r = std::unexpected(copie.error());
    else if (*copie)
      r = supprimer_lignes_boite(**copie, cle);
  }
  // Losing the whole copy is preferred to keeping some rows of a removed box.
  if (!r) fermer_et_effacer_copie();
}

// The result tells whether a copy context exists, not whether the erasing succeeded.
bool fermer_copie_locale() {
  CopieMails* c = copie_mails();
  if (!c) return false;
  c->boites_copiees.prendre()->clear();
  fermer_et_effacer_copie();
  return true;
}

void remplir_crochets_cache_mail() {
  auto& crochets = mail::crochets_cache_mail();
  crochets.noter_changement = [](std::string_view boite) { noter_changement(boite); };
  crochets.serveur_muet = [](std::string_view boite) { return serveur_muet(boite); };
  crochets.marquer_serveur_muet = [](std::string_view boite) { marquer_serveur_muet(boite); };
  crochets.liste_dossiers_copiee = [](std::string_view boite) { return liste_dossiers_copiee(boite); };
  crochets.dossiers_lus = dossiers_lus;
  // Answers 0 while there is no context, so callers need no test of their own.
  crochets.generation = [] {
    CopieMails* c = copie_mails();
    return c ? c->generation.load() : std::uint64_t(0);
  };
  crochets.liste_copiee = liste_copiee;
  crochets.corps_copie = corps_copie;
  crochets.ecrire_corps = ecrire_corps_lu;
}

void installer_cache_mail() {
  remplir_crochets_cache_mail();
  auto& comptes = comptes::crochets_comptes();
  comptes.fermer_copie_locale = [] { return fermer_copie_locale(); };
  comptes.retirer_boite_du_cache = [](const std::string& adresse) { retirer_boite_du_cache(adresse); };
  // Only the call that set the context may start the copy's background work.
  socle::inscrire_preparation(socle::PlacePreparation::CacheMail, []() -> Resultat<void> {
    // Without a data folder there is no copy: the mail commands go to the server.
    auto dossier = dossier_copie();
    // Both cases count as success: preparation goes on, without a worker.
    if (!dossier || !preparer_copie(*dossier)) return {};
    // Started last, since the worker's context must already be in place.
    return socle::demarrer_fil("", travailleur_cache_mail);
  });
}

}  // namespace velto::cache_mail
