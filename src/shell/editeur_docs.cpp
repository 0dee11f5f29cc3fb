// The document-editor commands, the editor profiles and the navigation rules of their windows.
#include "shell/editeur_docs.hpp"

#include <algorithm>
#include <memory>
#include <optional>
#include <system_error>

#include <fmt/format.h>

#include "commun/chemins.hpp"
#include "commun/fichiers.hpp"
#include "commun/hachage.hpp"
#include "commun/json.hpp"
#include "commun/texte.hpp"
#include "comptes/credentials.hpp"
#include "shell/editeur_gardiens.hpp"
#include "services/reseau.hpp"
#include "socle/commandes.hpp"
#include "socle/ouvreur.hpp"
#include "socle/preparation.hpp"

namespace velto::shell {

namespace fs = std::filesystem;

namespace {

// The result carries no trailing slash, so callers can append a path that starts with "/" without
// doubling it. A value made only of blanks and slashes becomes empty.
std::string base_serveur(std::string_view server) {
  std::string s = rogner_unicode(server);
  while (!s.empty() && s.back() == '/') s.pop_back();
  return s;
}

// The id is placed unescaped in the address path and in the window label, so only 1 to 20 ASCII
// digits pass: "1204" does, while "12/4", "-3" and an empty id do not.
bool identifiant_document_valide(std::string_view id) {
  return !id.empty() && id.size() <= LONGUEUR_MAX_ID_DOCUMENT &&
         std::all_of(id.begin(), id.end(), [](char c) { return c >= '0' && c <= '9'; });
}

std::optional<std::string> hote_de(std::string_view adresse) {
  auto u = services::analyser_url(adresse);
  if (!u || !u->hote) return std::nullopt;
  return u->hote;
}

// `hote` is written only on success. A plain http address fails here even when its host is the
// right one, which is how both navigation rules insist on https.
bool https_vers(std::string_view adresse, std::string& hote) {
  auto u = services::analyser_url(adresse);
  if (!u || u->schema != "https" || !u->hote) return false;
  hote = *u->hote;
  return true;
}

// Step 7: a passed check is a 2xx answer to the OCS user endpoint with the
// account's Basic value; every failure just means "not passed".
std::optional<std::string> verifier_identifiants(const comptes::StoredAccount& compte) {
  // The lookup can fail or can find no matching account, so both levels are tested before the
  // value is unwrapped twice below.
  auto basic = comptes::compte_correspondant(compte.server, compte.username);
  if (!basic || !*basic) return std::nullopt;
  auto client = services::client_http();
  if (!client) return std::nullopt;
  auto url = services::hote_autorise(fmt::format("{}/ocs/v2.php/cloud/user?format=json", base_serveur(compte.server)));
  if (!url) return std::nullopt;
  services::RequeteHttp r;
  r.methode = "GET";
  r.url = std::move(*url);
  r.entetes = {{"Authorization", **basic}, {"OCS-APIRequest", "true"}};
  r.delai_total = DELAI_VERIFICATION_EDITEUR;
  auto reponse = (*client)->envoyer(r);
  if (!reponse || reponse->statut < 200 || reponse->statut > 299) return std::nullopt;
  // The Basic value itself is the sign of success: ouvrir_editeur passes it on to the window's
  // preparation, and without it opens the page with no credentials.
  return **basic;
}

// The checks run from cheapest to dearest: account, id, allowed address, window already open, and
// only then the profile folder and the network check. An early refusal therefore leaves no folder
// and no window behind.
socle::ReponseCommande ouvrir_editeur(const socle::Appel& a) {
  auto compte = comptes::lire_compte_stocke(comptes::ENTREE_COMPTE);
  if (!compte) return std::unexpected(compte.error());
  if (!*compte) return std::unexpected(std::string(TEXTE_SANS_COMPTE_EDITEUR));
  auto id = socle::arg_texte(a, "fileId");
  if (!id) return std::unexpected(id.error());
  if (!identifiant_document_valide(*id)) return std::unexpected(std::string(TEXTE_DOCUMENT_REFUSE));
  std::string adresse = fmt::format("{}/apps/onlyoffice/{}", base_serveur((*compte)->server), *id);
  // Only the verdict counts here; the window later receives the `adresse` composed above.
  if (auto u = services::hote_autorise(adresse); !u) return std::unexpected(u.error());

  auto& o = operations_editeur();
  std::string label = fmt::format("{}{}", PREFIXE_FENETRE_EDITEUR, *id);
  // The label depends on the document id alone, so opening document 1204 a second time raises
  // "veltodocs-1204" and ends here, before any profile or network work. An empty slot counts as no
  // such window.
  if (o.ramener && o.ramener(label)) return Json(nullptr);
  std::string hote = hote_de(adresse).value_or("");

  auto racine = dossier_profils_editeur();
  if (!racine) return std::unexpected(racine.error());
  // The profile belongs to the account, not to the document, so the windows of one account share
  // the same folder.
  fs::path profil = *racine / nom_profil_editeur((*compte)->server, (*compte)->username);
  if (auto c = creer_dossier_prive(profil); !c)
    return std::unexpected(fmt::format("Le profil d’VeltoDocs n’a pas pu être créé : {}", c.error()));

  // This waits for the server, up to the 15 second limit of the request, before the window is
  // created. A failed check does not stop the opening.
  auto basic = verifier_identifiants(**compte);
  // With checked credentials the window starts on a blank page and `preparer` then receives the
  // real address and the Basic value. Without them it loads the document's address directly. The
  // navigation rule captures the host by copy because it outlives this call.
  DefinitionEditeur d{label,
                      std::string(TITRE_EDITEUR),
                      LARGEUR_EDITEUR,
                      HAUTEUR_EDITEUR,
                      LARGEUR_MIN_EDITEUR,
                      HAUTEUR_MIN_EDITEUR,
                      basic ? std::string("about:blank") : adresse,
                      profil,
                      [hote](const std::string& cible, bool geste) { return politique_navigation_editeur(cible, hote, geste); },
                      refuser_nouvelle_fenetre};
  if (!o.creer) return std::unexpected(std::string("La fenêtre d’VeltoDocs ne s’est pas ouverte : aucune interface graphique"));
  if (auto r = o.creer(d); !r) return std::unexpected(fmt::format("La fenêtre d’VeltoDocs ne s’est pas ouverte : {}", r.error()));
  if (basic) {
    auto r = o.preparer ? o.preparer(label, {adresse, *basic, hote})
                        : Resultat<void>(std::unexpected(std::string("aucune interface graphique")));
    // A window whose preparation failed would stay on its blank page, so it is closed before the
    // error is returned.
    if (!r) {
      if (o.fermer) o.fermer(label);
      return std::unexpected(fmt::format("La fenêtre d’VeltoDocs ne s’est pas préparée : {}", r.error()));
    }
  }
  return Json(nullptr);
}

socle::ReponseCommande oublier_session_editeur(const socle::Appel&) {
  auto& o = operations_editeur();
  // The windows go before the deletion starts, because effacer_profils_editeur removes nothing
  // while their contexts or processes still hold a profile.
  if (o.detruire_tout) o.detruire_tout();
  auto racine = dossier_profils_editeur();
  if (!racine) return std::unexpected(racine.error());
  (void)socle::demarrer_fil("", [r = *racine] { effacer_profils_editeur(r); });
  // The answer does not wait for the deletion, which may pause for many seconds on its own thread.
  // The thread holds its own copy of the root path, and its outcome is not reported.
  return Json(nullptr);
}

}  // namespace

// Allocated once and never destroyed, so a thread still running at exit can use it. Only `ouvrir`
// has a default; the other slots start empty and must be tested before each call.
OperationsEditeur& operations_editeur() {
  static auto* o = new OperationsEditeur{{}, {}, {}, {}, {}, [](std::string_view a) { return socle::ouvrir_adresse(a); }};
  return *o;
}

Resultat<fs::path> dossier_profils_editeur() {
  auto d = dossier_donnees();
  if (!d) return std::unexpected(fmt::format("Dossier de données introuvable : {}", d.error()));
  return *d / "veltodocs";
}

// Changing the trimming, the case folding or the separator changes the folder name, and existing
// profiles would no longer be found.
std::string nom_profil_editeur(std::string_view server, std::string_view username) {
  return fnv1a64_hex(
      fmt::format("{}|{}", minuscules_ascii(rogner_unicode(server)), minuscules_ascii(rogner_unicode(username))));
}

bool hote_editeur_admis(std::string_view adresse, std::string_view hote) {
  // A window with checked credentials starts on this page, so refusing it would block the window's
  // first load.
  if (adresse == "about:blank") return true;
  std::string h;
  return https_vers(adresse, h) && egal_sans_casse_ascii(h, hote);
}

// Admits other hosts under the same parent domain. For "cloud.example.org" the parent is
// "example.org", so "docs.example.org" passes, while "example.org" and "badexample.org" do not end
// in ".example.org" and fail.
bool domaine_editeur_admis(std::string_view adresse, std::string_view hote) {
  auto point = hote.find('.');
  if (point == std::string_view::npos) return false;
  std::string parent = minuscules_ascii(hote.substr(point + 1));
  // A parent without a dot is refused: for the host "example.org" it would be "org", and every
  // host under "org" would pass.
  if (parent.find('.') == std::string::npos) return false;
  std::string h;
  if (!https_vers(adresse, h)) return false;
  h = minuscules_ascii(h);
  std::string fin = "." + parent;
  return h.size() > fin.size() && h.ends_with(fin);
}

void ouvrir_ailleurs(std::string_view adresse) {
  auto u = services::analyser_url(adresse);
  if (!u || (u->schema != "http" && u->schema != "https" && u->schema != "mailto")) return;
  auto& o = operations_editeur();
  if (o.ouvrir) (void)o.ouvrir(adresse);
}

bool politique_navigation_editeur(const std::string& adresse, const std::string& hote, bool geste) {
  if (hote_editeur_admis(adresse, hote) || domaine_editeur_admis(adresse, hote)) return true;
  if (geste) ouvrir_ailleurs(adresse);
  return false;
}

void refuser_nouvelle_fenetre(const std::string& adresse, bool geste) {
  if (geste) ouvrir_ailleurs(adresse);
}

// There is no pause after the last try, so the pauses add up to at most 29 × 500 ms = 14.5 s. If
// the last try fails too, what remains stays on disk and nothing is reported.
void effacer_profils_editeur(const fs::path& racine, Horloge& horloge) {
  for (int essai = 1; essai <= ESSAIS_EFFACEMENT_PROFILS; ++essai) {
    std::error_code ec;
    // The status is that of the path itself, not of a link's target, so a dangling link still
    // counts as present. An absent root ends the work.
    auto etat = fs::symlink_status(racine, ec);
    if (ec || !fs::exists(etat)) return;
    // A destroyed window's web engine may still write into its profile (its
    // cookies, its storage) and would bring the folder back: while it may,
    // the attempt fails.
    if (!profils_tenus(racine)) {
      fs::remove_all(racine, ec);
      // A removal that stopped halfway counts as a failed try; the next one takes up what is left.
      if (!ec) return;
    }
    if (essai < ESSAIS_EFFACEMENT_PROFILS) horloge.pause(PAUSE_EFFACEMENT_PROFILS);
  }
}

void enregistrer_commandes_editeur() {
  socle::enregistrer_commande("veltodocs_ouvrir", ouvrir_editeur);
  socle::enregistrer_commande("veltodocs_oublier_session", oublier_session_editeur);
}

}  // namespace velto::shell
