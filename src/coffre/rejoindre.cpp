// Joining a vault: the text given read as a pairing or a sheet, the vault key
// obtained and checked against the cloud, then stored with the local file.
#include "coffre/rejoindre.hpp"

#include <openssl/crypto.h>

#include <fmt/format.h>

#include "coffre/appairage.hpp"
#include "coffre/local/cle.hpp"
#include "coffre/local/codes_coffre.hpp"
#include "coffre/local/enveloppe_coffre.hpp"
#include "coffre/feuille.hpp"
#include "coffre/local/fichier.hpp"
#include "coffre/partage.hpp"
#include "coffre/situation.hpp"
#include "coffre/synchro.hpp"
#include "coffre/local/temps_coffre.hpp"
#include "commun/echec.hpp"
#include "commun/texte.hpp"

namespace velto::coffre {

namespace {

using Genre = TexteRejoindre::Genre;

// A typed code without prefix: its check value tells which kind it is.
Resultat<TexteRejoindre> lire_code_tape(std::string_view texte) {
  // The same text is read as both kinds, true for a pairing code and false for a recovery code. If
  // both readings succeed the kind stays open as Ambigu and cle_par_texte settles it by trying. If
  // neither does, the error shown is that of the recovery reading.
  auto appairage = lire_code_secours(texte, true);
  auto feuille = lire_code_secours(texte, false);
  if (appairage && feuille) return TexteRejoindre{Genre::Ambigu, std::move(*appairage), std::nullopt};
  if (appairage) return TexteRejoindre{Genre::ParAppairage, std::move(*appairage), std::nullopt};
  if (feuille) return TexteRejoindre{Genre::ParFeuille, std::move(*feuille), std::nullopt};
  return std::unexpected(feuille.error());
}

// Turns the secret into a vault key, by the pairing exchange or by opening the cloud envelope. The
// key is not yet trusted here: coffre_rejoindre still passes it through cle_du_cloud.
Resultat<std::string> cle_par_texte(const comptes::ContexteCompte& ctx, const StoredAccount& compte,
                                    const TexteRejoindre& t, const FichiersCles& cloud) {
  const std::string identite = identite_coffre(compte);
  switch (t.genre) {
    case Genre::ParAppairage:
      return rejoindre_par_appairage(ctx, identite, t.secret);
    case Genre::Ambigu:
      // Pairing is tried first. Its error is dropped when it fails, so the user sees the outcome
      // of the envelope attempt.
      if (auto cle = rejoindre_par_appairage(ctx, identite, t.secret)) return cle;
      return ouvrir_enveloppe(cloud.enveloppe, t.secret, identite, nom_connecte(compte));
    case Genre::ParFeuille:
      // A typed code carries no name, so the connected name goes along to ouvrir_enveloppe. A
      // scanned sheet has its name checked first, on the next line, and is then opened without
      // one.
      if (!t.nom_feuille) return ouvrir_enveloppe(cloud.enveloppe, t.secret, identite, nom_connecte(compte));
      if (auto v = verifier_feuille_compte(t.nom_feuille, nom_connecte(compte)); !v) return std::unexpected(v.error());
      return ouvrir_enveloppe(cloud.enveloppe, t.secret, identite, std::nullopt);
  }
  return echec(TEXTE_CODE_DEJA_SERVI);
}

// The key is the vault's on the cloud: the envelope's check value, else the cloud copy opens with it.
bool cle_du_cloud(std::string_view cle, std::string_view identite, const FichiersCles& cloud) {
  // When an envelope exists its check value decides alone, even if a cloud copy is there too. With
  // neither file nothing can vouch for the key, and it is refused.
  if (cloud.enveloppe) return verif_cle(cle) == cloud.enveloppe->verif;
  if (cloud.partage) return ouvrir_partage(cle, identite, *cloud.partage).has_value();
  return false;
}

// Under the vault lock: the key stored as this device's, and the local file
// (what a key of this device opened, else empty) sealed with it.
Resultat<Contenu> garder_cle(const StoredAccount& compte, const std::string& cle) {
  auto garde = verrou_coffre({horloge_coffre()});
  if (!garde) return std::unexpected(garde.error());
  // Read before the device key is replaced below, since the content is recovered with a key this
  // device already holds.
  auto contenu = contenu_a_garder(compte, horloge_coffre());
  if (!contenu) return std::unexpected(contenu.error());
  if (auto e = enregistrer_cle_appareil(compte, cle); !e) return std::unexpected(e.error());
  // The sync date, the generation seen and the sheet awaiting confirmation belong to the former
  // membership. Clearing them makes the next synchronisation start afresh under the joined key.
  contenu->synchro.reset();
  contenu->generation_vue = 0;
  contenu->feuille_a_confirmer.reset();
  if (auto e = ecrire_coffre({compte, cle}, *contenu, true); !e) return std::unexpected(e.error());
  return contenu;
}

}  // namespace

// Tells the kinds apart by prefix, then by the colon, then by the code's own check value.
// Surrounding blanks are trimmed first, so a pasted text still matches its prefix.
Resultat<TexteRejoindre> lire_texte_rejoindre(std::string_view brut) {
  const std::string texte = rogner_unicode(brut);
  const std::string_view t = texte;
  if (t.starts_with(PREFIXE_QR_APPAIRAGE)) {
    auto secret = lire_code_secours(t.substr(PREFIXE_QR_APPAIRAGE.size()), true);
    if (!secret) return std::unexpected(secret.error());
    return TexteRejoindre{Genre::ParAppairage, std::move(*secret), std::nullopt};
  }
  if (t.starts_with(PREFIXE_QR_FEUILLE)) {
    const std::string_view reste = t.substr(PREFIXE_QR_FEUILLE.size());
    // The last colon separates name and code, because the name may contain colons itself:
    // "a:b:CODE" gives the name "a:b" and the code "CODE".
    const auto fin_nom = reste.rfind(':');
    if (fin_nom == std::string_view::npos) return echec(TEXTE_PAS_UNE_FEUILLE);
    auto secret = lire_code_secours(reste.substr(fin_nom + 1), false);
    if (!secret) return std::unexpected(secret.error());
    return TexteRejoindre{Genre::ParFeuille, std::move(*secret), std::string(reste.substr(0, fin_nom))};
  }
  // A colon without either known prefix marks some other QR text. It is refused here rather than
  // reported as a badly typed code.
  if (t.find(':') != std::string_view::npos) return echec(TEXTE_PAS_VELTOSUITE);
  return lire_code_tape(t);
}

Resultat<void> verifier_feuille_compte(const std::optional<std::string>& nom_feuille, std::string_view nom) {
  if (!nom_feuille || *nom_feuille == nom) return {};
  // Names are compared exactly, so "Compte" and "compte" differ. That near miss gets its own
  // message quoting both spellings; any other difference names only the sheet's account.
  if (egal_sans_casse_ascii(*nom_feuille, nom))
    return std::unexpected(fmt::format(fmt::runtime(TEXTE_FEUILLE_MAJUSCULES), *nom_feuille, nom));
  return std::unexpected(fmt::format(fmt::runtime(TEXTE_FEUILLE_AUTRE_COMPTE), *nom_feuille));
}

// The text is parsed before any network access, so a mistyped code fails early. Nothing is stored
// on the device until the key has been matched with the cloud files.
Resultat<EtatCoffre> coffre_rejoindre(std::string_view brut) {
  auto compte = compte_connecte();
  if (!compte) return std::unexpected(compte.error());
  const std::string identite = identite_coffre(*compte);
  auto texte = lire_texte_rejoindre(brut);
  if (!texte) return std::unexpected(texte.error());
  auto ctx = mot_de_passe_compte(*compte);
  if (!ctx) return std::unexpected(ctx.error());
  auto cloud = lire_cles_distantes(*ctx);
  if (!cloud) return std::unexpected(cloud.error());
  auto cle = cle_par_texte(*ctx, *compte, *texte, *cloud);
  // Wiped before the result is examined, so the failure path goes through it as well.
  OPENSSL_cleanse(texte->secret.data(), texte->secret.size());
  if (!cle) return std::unexpected(cle.error());
  if (!cle_du_cloud(*cle, identite, *cloud)) return echec(TEXTE_COFFRE_CHANGE);
  auto contenu = garder_cle(*compte, *cle);
  if (!contenu) return std::unexpected(contenu.error());
  // A cached situation was decided with the previous device key and would no longer hold.
  oublier_cache_distant();
  // A kept content that has a device code leaves the session locked until that code is given;
  // otherwise joining unlocks it in account mode.
  if (contenu->code)
    verrouiller_session();
  else
    noter_deverrouillage(*compte, ModeSession::Compte);
  auto s = ouvrir_depuis_cloud(*compte);
  if (!s) return std::unexpected(s.error());
  // Synchronisation runs only when the situation is Pret. Its failure is recorded but does not
  // undo the join, which is already stored.
  if (s->genre == GenreSituation::Pret) noter_resultat_synchro(synchroniser_coffre({*compte, *cle}));
  return etat_coffre();
}

}  // namespace velto::coffre
