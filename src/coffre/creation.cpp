// The vault's creation (key, envelope created only once on the cloud, local
// file, sheet) and the setting of the device code on an existing vault.
#include "coffre/creation.hpp"

#include <fmt/format.h>

#include "coffre/local/cle.hpp"
#include "coffre/code_appareil.hpp"
#include "coffre/distant.hpp"
#include "coffre/local/enveloppe_coffre.hpp"
#include "coffre/feuille.hpp"
#include "coffre/local/fichier.hpp"
#include "coffre/situation.hpp"
#include "coffre/synchro.hpp"
#include "coffre/local/temps_coffre.hpp"
#include "commun/echec.hpp"
#include "commun/fichiers.hpp"
#include "socle/mode_hote.hpp"

namespace velto::coffre {

namespace {

// The entries and never-list of a local file that a key of this device
// opens; nothing when it was set aside or there is none.
Resultat<std::pair<std::vector<Entree>, std::vector<std::string>>> entrees_gardees(const StoredAccount& compte) {
  auto c = contenu_a_garder(compte, horloge_coffre());
  if (!c) return std::unexpected(c.error());
  return std::pair{std::move(c->entrees), std::move(c->jamais)};
}

// The write of a new code, whose point includes the counters' reset: the
// keyring's refusal of their copy is its error (the file holds the new content).
Resultat<void> ecrire_remis_a_zero(const CoffreOuvert& coffre, const Contenu& contenu) {
  auto ecrit = ecrire_coffre(coffre, contenu, true);
  if (!ecrit) return std::unexpected(ecrit.error());
  return ecrit->miroir;
}

Resultat<void> creer_coffre(const StoredAccount& compte, std::string_view code, std::string_view date) {
  if (auto v = verifier_code(code); !v) return v;
  auto cle = alea_cle();
  if (!cle) return std::unexpected(cle.error());
  auto secret = alea_secret();
  if (!secret) return std::unexpected(secret.error());
  auto enveloppe = creer_enveloppe(*cle, *secret, identite_coffre(compte));
  if (!enveloppe) return std::unexpected(enveloppe.error());
  auto ctx = mot_de_passe_compte(compte);
  if (!ctx) return std::unexpected(ctx.error());
  {
    auto garde = verrou_coffre({horloge_coffre()});
    if (!garde) return std::unexpected(garde.error());
    auto gardees = entrees_gardees(compte);
    if (!gardees) return std::unexpected(gardees.error());
    if (auto e = enregistrer_cle_appareil(compte, *cle); !e) return e;
    // The situation read before says this device has no key; from here on,
    // even a creation that stops leaves it with this one.
    oublier_cache_distant();
    Contenu contenu;
    contenu.entrees = std::move(gardees->first);
    contenu.jamais = std::move(gardees->second);
    auto verificateur = creer_code(code);
    if (!verificateur) return std::unexpected(verificateur.error());
    contenu.code = std::move(*verificateur);
    contenu.feuille_a_confirmer = enveloppe->sel;
    if (auto e = ecrire_remis_a_zero({compte, *cle}, contenu); !e) return e;
  }
  auto ecrit = ecrire_distant(*ctx, NOM_ENVELOPPE, ecrire_enveloppe(*enveloppe), std::nullopt);
  oublier_cache_distant();
  if (!ecrit) return std::unexpected(ecrit.error());
  if (*ecrit == Ecriture::ChangeEntreTemps) return echec(TEXTE_COFFRE_CREE_AILLEURS);
  (void)supprimer_distant_coffre(*ctx, NOM_COPIE_CLE, std::nullopt);
  noter_deverrouillage(compte, ModeSession::Code);
  if (auto f = feuille_pdf(compte, *secret, date); !f) return f;
  (void)ouvrir_depuis_cloud(compte);
  demander_synchro();
  return {};
}

Resultat<void> redefinir_code(std::string_view code) {
  auto coffre = exiger_code();
  if (!coffre) return std::unexpected(coffre.error());
  const bool permis = peut_redefinir(coffre->compte);
  {
    auto garde = verrou_coffre({horloge_coffre()});
    if (!garde) return std::unexpected(garde.error());
    auto contenu = ouvrir_coffre_local(*coffre);
    if (!contenu) return std::unexpected(contenu.error());
    if (!permis) return echec(contenu->code ? TEXTE_CODE_EXISTE : TEXTE_CODE_APRES_MOT_DE_PASSE);
    auto verificateur = creer_code(code);
    if (!verificateur) return std::unexpected(verificateur.error());
    contenu->code = std::move(*verificateur);
    contenu->essais = {};
    if (auto e = ecrire_remis_a_zero(*coffre, *contenu); !e) return e;
  }
  if (!socle::MODE_HOTE_NATIF.load()) demander_synchro();
  noter_deverrouillage(coffre->compte, ModeSession::Code);
  return {};
}

}  // namespace

Resultat<EtatCoffre> coffre_creer_code(std::string_view code, std::string_view date) {
  auto compte = compte_connecte();
  if (!compte) return std::unexpected(compte.error());
  auto s = ouvrir_depuis_cloud(*compte);
  if (!s) return std::unexpected(s.error());
  auto fait = s->genre == GenreSituation::Nouveau ? creer_coffre(*compte, code, date) : redefinir_code(code);
  if (!fait) return std::unexpected(fait.error());
  return etat_coffre();
}

}  // namespace velto::coffre
