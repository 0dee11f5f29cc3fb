// Making, confirming, saving and opening the recovery sheet.
#include "coffre/secours.hpp"

#include <filesystem>
#include <system_error>

#include <fmt/format.h>

#include "coffre/local/cle.hpp"
#include "coffre/code_appareil.hpp"
#include "coffre/distant.hpp"
#include "coffre/local/enveloppe_coffre.hpp"
#include "coffre/feuille.hpp"
#include "coffre/local/fichier.hpp"
#include "coffre/partage.hpp"
#include "coffre/situation.hpp"
#include "coffre/synchro.hpp"
#include "coffre/local/temps_coffre.hpp"
#include "commun/echec.hpp"
#include "commun/runtime.hpp"
#include "commun/textes_systeme.hpp"
#include "commun/utf8.hpp"
#include "services/copies.hpp"
#include "socle/dialogues.hpp"

namespace velto::coffre {

namespace {

// The envelope read before the delete, created again until the cloud answers
// (a create refused because one exists is an answer: another device's sheet).
void retablir_enveloppe(const comptes::ContexteCompte& ctx, const std::string& octets) {
  // Gives up silently after ESSAIS_RETABLISSEMENT tries; deposer_enveloppe returns its own error
  // in any case.
  for (int essai = 0; essai < ESSAIS_RETABLISSEMENT; ++essai)
    if (ecrire_distant(ctx, NOM_ENVELOPPE, octets, std::nullopt)) return;
}

// Step 9: the new envelope created, over the old one deleted first.
Resultat<void> deposer_enveloppe(const comptes::ContexteCompte& ctx, const FichiersCles& f,
                                 const Enveloppe& nouvelle) {
  // A failed delete returns at once, before anything is written, so there is nothing to put back.
  if (f.octets_enveloppe)
    if (auto e = supprimer_distant_coffre(ctx, NOM_ENVELOPPE, std::nullopt); !e) return e;
  auto ecrit = ecrire_distant(ctx, NOM_ENVELOPPE, ecrire_enveloppe(nouvelle), std::nullopt);
  // A refused create is a successful call whose value is ChangeEntreTemps, so it has to be tested
  // apart from a transport error.
  const bool refuse = ecrit && *ecrit == Ecriture::ChangeEntreTemps;
  if ((!ecrit || refuse) && f.octets_enveloppe) retablir_enveloppe(ctx, *f.octets_enveloppe);
  // Done before the error returns, because the envelope on the cloud may have changed even when
  // the deposit failed.
  oublier_cache_distant();
  if (!ecrit) return std::unexpected(ecrit.error());
  if (refuse) return echec(TEXTE_FEUILLE_FAITE_AILLEURS);
  return {};
}

// The PDF of the account's sheet when it is there, else TEXTE_FEUILLE_ABSENTE.
Resultat<fs::path> feuille_presente(const CoffreOuvert& coffre) {
  auto pdf = chemin_feuille_pdf(coffre.compte);
  if (!pdf) return pdf;
  if (!chemin_existe(*pdf)) return echec(TEXTE_FEUILLE_ABSENTE);
  return pdf;
}

// Three outcomes: a path, none when the dialog was cancelled, or an error. A missing dialog, an
// exception and a failed reply all become TEXTE_EMPLACEMENT_REFUSE.
Resultat<std::optional<std::string>> choisir_destination() {
  auto& dialogue = socle::dialogues().enregistrer;
  if (!dialogue) return echec(TEXTE_EMPLACEMENT_REFUSE);
  socle::OptionsDialogue o;
  o.titre = std::string(TITRE_ENREGISTRER_FEUILLE);
  o.nom_propose = std::string(NOM_FEUILLE_PDF);
  o.filtres = {{std::string(FILTRE_FEUILLE), {"pdf"}}};
  socle::ReponseChemin reponse = std::unexpected(std::string());
  try {
    reponse = Runtime::partage().bloquant([&] { return dialogue(o).get(); }).get();
  } catch (...) {
    return echec(TEXTE_EMPLACEMENT_REFUSE);
  }
  if (!reponse) return echec(TEXTE_EMPLACEMENT_REFUSE);
  // Only an absolute path without an embedded NUL is accepted: "/tmp/f.pdf" passes and "f.pdf" is
  // refused. System calls would cut a path at the NUL and write somewhere else.
  if (*reponse && (!(*reponse)->starts_with('/') || (*reponse)->find('\0') != std::string::npos))
    return echec(TEXTE_EMPLACEMENT_REFUSE);
  return *reponse;
}

// The entries of the old-key cloud copy folded into the local content, as a
// synchronisation would have done.
void fusionner_copie_ancienne(Contenu& contenu, const Partage& cloud) {
  std::optional<std::int64_t> derniere;
  if (contenu.synchro) derniere = static_cast<std::int64_t>(*contenu.synchro);
  // The last sync date decides, with the age limit, which local entries unknown to the cloud are
  // dropped, so it must be read before faire_feuille resets it. Only the entries and `jamais` of
  // the result are kept, not its generation.
  Partage fusion = fusionner_partage(contenu.entrees, contenu.jamais, cloud, derniere, horloge_coffre().maintenant_ms());
  contenu.entrees = std::move(fusion.entrees);
  contenu.jamais = std::move(fusion.jamais);
}

Resultat<EtatCoffre> feuille_puis_etat(std::string_view date, bool refaire) {
  if (auto c = exiger_deverrouille(); !c) return std::unexpected(c.error());
  if (auto f = faire_feuille(date, refaire); !f) return std::unexpected(f.error());
  return etat_coffre();
}

}  // namespace

// Checks and cloud reads come first, then the local file is rewritten under the lock, then the
// cloud files are replaced, and the PDF comes last. That order keeps the entries in at least the
// local file before a cloud copy is deleted.
Resultat<void> faire_feuille(std::string_view date, bool refaire) {
  auto compte = compte_connecte();
  if (!compte) return std::unexpected(compte.error());
  const auto identite = identite_coffre(*compte);
  auto ctx = mot_de_passe_compte(*compte);
  if (!ctx) return std::unexpected(ctx.error());
  auto f = lire_cles_distantes(*ctx);
  if (!f) return std::unexpected(f.error());
  auto cle = lire_cle_appareil(*compte);
  if (!cle) return std::unexpected(cle.error());
  // The cloud's key copy is tried on the local file only when the device has no key of its own.
  const bool local_ouvre = !*cle && f->copie_cle && cle_ouvre_coffre_local(*compte, *f->copie_cle);
  const DecisionCles d = situation_cles(*cle, *f, identite, local_ouvre);

  using G = GenreSituation;
  // Without a key that matches the cloud there is nothing to make a sheet for. The cached
  // situation is dropped so that the next look reads the cloud again.
  if (d.genre == G::Nouveau || d.genre == G::ARejoindre || !d.cle) {
    oublier_cache_distant();
    return echec(TEXTE_COFFRE_CHANGE);
  }
  const CoffreOuvert en_usage{*compte, *d.cle};
  bool nouvelle_cle = false;
  if (d.genre == G::Pret) {
    auto contenu = ouvrir_coffre_local(en_usage);
    if (!contenu) return std::unexpected(contenu.error());
    // An envelope already matches the key. A sheet still awaiting confirmation may be made again
    // freely, a confirmed one only with `refaire`.
    if (!contenu->feuille_a_confirmer && !refaire) return echec(TEXTE_FEUILLE_DEJA_FAITE);
  } else {
    // The key is kept only if this device holds it with the v2 prefix and a cloud copy exists. For
    // example, a v2 key with "coffre.bin" present stays, while a v2 key with no cloud copy, a key
    // without the prefix, or one taken from the cloud's key copy is replaced by a fresh draw.
    nouvelle_cle = !(*cle && (*cle)->prefixe_v2 && f->partage && (*cle)->cle == *d.cle);
  }
  std::string cle_coffre = *d.cle;
  if (nouvelle_cle) {
    auto tiree = alea_cle();
    if (!tiree) return std::unexpected(tiree.error());
    cle_coffre = std::move(*tiree);
  }
  // Each sheet gets a new secret, even when the vault key stays the same.
  auto secret = alea_secret();
  if (!secret) return std::unexpected(secret.error());
  auto enveloppe = creer_enveloppe(cle_coffre, *secret, identite);
  if (!enveloppe) return std::unexpected(enveloppe.error());

  // The cloud copy sealed with the key in use goes once the key changes: the
  // copy as it is now, which the delete names by its ETag, is merged into the
  // local file first. One that key does not open is kept, and nothing changes.
  std::optional<FichierDistant> copie_ancienne;
  std::optional<Partage> cloud_ancien;
  if (nouvelle_cle && f->partage) {
    // Read again so that the bytes merged and the ETag used for the delete come from one and the
    // same reading. If the file has vanished meanwhile, there is nothing to merge or delete.
    auto lu = lire_distant(*ctx, NOM_PARTAGE);
    if (!lu) return std::unexpected(lu.error());
    if (*lu) {
      auto ouvert = ouvrir_partage(*d.cle, identite, (*lu)->octets);
      if (!ouvert) {
        oublier_cache_distant();
        return echec(TEXTE_PARTAGE_NON_FUSIONNE);
      }
      cloud_ancien = std::move(*ouvert);
      copie_ancienne = std::move(*lu);
    }
  }

  {
    // The lock covers only the local read, merge and write; the network calls stay outside this
    // block.
    auto garde = verrou_coffre({horloge_coffre()});
    if (!garde) return std::unexpected(garde.error());
    // Opened with the key in use, before the new one is stored; the write below seals it with the
    // key chosen above.
    auto contenu = ouvrir_coffre_local(en_usage);
    if (!contenu) return std::unexpected(contenu.error());
    if (cloud_ancien) fusionner_copie_ancienne(*contenu, *cloud_ancien);
    if (nouvelle_cle) {
      // The device had no key, so the one in use came from the cloud's key copy. It is put aside
      // before the new key is recorded.
      if (!*cle)
        if (auto e = garder_ancienne_cle(*compte, *d.cle); !e) return e;
      if (auto e = enregistrer_cle_appareil(*compte, cle_coffre); !e) return e;
      // What was noted about synchronisation concerned the copy under the old key, which is about
      // to go.
      contenu->synchro.reset();
      contenu->generation_vue = 0;
    }
    // The new envelope's salt marks this sheet as awaiting confirmation until
    // coffre_feuille_confirmer clears it.
    contenu->feuille_a_confirmer = enveloppe->sel;
    if (auto e = ecrire_coffre({*compte, cle_coffre}, *contenu, nouvelle_cle); !e) return std::unexpected(e.error());
  }

  // Runs only once the merged local file is written. A failure before this point leaves the cloud
  // copy in place.
  if (copie_ancienne)
    if (auto e = supprimer_distant_coffre(*ctx, NOM_PARTAGE, copie_ancienne->etag); !e) return e;
  if (auto e = deposer_enveloppe(*ctx, *f, *enveloppe); !e) return e;

  bool synchronise = false;
  // The situation is computed anew because the envelope and perhaps the key have changed. A failed
  // synchronisation is recorded and does not prevent the PDF from being made.
  if (auto s = ouvrir_depuis_cloud(*compte); s && s->genre == G::Pret && s->cle) {
    auto r = synchroniser_coffre({*compte, *s->cle});
    noter_resultat_synchro(r);
    synchronise = r.has_value();
  }
  if (f->copie_cle && synchronise)
    if (auto e = supprimer_distant_coffre(*ctx, NOM_COPIE_CLE, std::nullopt); !e) return e;
  // Last on purpose: a sheet is produced only for a secret whose envelope is already on the cloud.
  return feuille_pdf(*compte, *secret, date);
}

Resultat<EtatCoffre> coffre_faire_feuille(std::string_view date) { return feuille_puis_etat(date, false); }
Resultat<EtatCoffre> coffre_refaire_feuille(std::string_view date) { return feuille_puis_etat(date, true); }

Resultat<EtatCoffre> coffre_feuille_confirmer() {
  auto coffre = exiger_code();
  if (!coffre) return std::unexpected(coffre.error());
  {
    auto garde = verrou_coffre({horloge_coffre()});
    if (!garde) return std::unexpected(garde.error());
    auto contenu = ouvrir_coffre_local(*coffre);
    if (!contenu) return std::unexpected(contenu.error());
    // Clearing the mark is what makes faire_feuille refuse another sheet unless `refaire` is set.
    contenu->feuille_a_confirmer.reset();
    if (auto e = ecrire_coffre(*coffre, *contenu, false); !e) return std::unexpected(e.error());
  }
  auto pdf = chemin_feuille_pdf(coffre->compte);
  if (!pdf) return std::unexpected(pdf.error());
  // The PDF is removed only after the confirmation is saved, so a failed write leaves the sheet
  // available.
  supprimer_fichier(*pdf);
  return etat_coffre();
}

Resultat<std::optional<std::string>> coffre_feuille_enregistrer() {
  auto coffre = exiger_deverrouille();
  if (!coffre) return std::unexpected(coffre.error());
  auto pdf = feuille_presente(*coffre);
  if (!pdf) return std::unexpected(pdf.error());
  auto choix = choisir_destination();
  // Passes on both a refusal and a cancelled dialog, the latter as a success holding none.
  if (!choix || !*choix) return choix;
  std::error_code ec;
  fs::copy_file(*pdf, **choix, fs::copy_options::overwrite_existing, ec);
  if (ec) return std::unexpected(fmt::format(fmt::runtime(TEXTE_FEUILLE_NON_ENREGISTREE), texte_systeme(ec)));
  // A path that is not valid UTF-8 was still saved to. It is returned as an empty string, which
  // stays distinct from none for a cancelled dialog.
  return std::optional<std::string>(utf8_valide(**choix) ? **choix : std::string());
}

Resultat<void> coffre_feuille_ouvrir() {
  auto coffre = exiger_deverrouille();
  if (!coffre) return std::unexpected(coffre.error());
  auto pdf = feuille_presente(*coffre);
  if (!pdf) return std::unexpected(pdf.error());
  return services::ouvrir_avec_le_poste(pdf->string());
}

}  // namespace velto::coffre
