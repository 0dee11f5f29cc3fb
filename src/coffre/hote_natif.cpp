// The browser extension's requests: the origin check, the account and key they
// need, the site rules and the six request types over the local vault file.
#include "coffre/hote_natif.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <optional>
#include <vector>

#include "coffre/local/cle.hpp"
#include "coffre/code_appareil.hpp"
#include "coffre/entrees.hpp"
#include "coffre/etat_coffre.hpp"
#include "coffre/local/fichier.hpp"
#include "coffre/manifestes.hpp"
#include "coffre/local/temps_coffre.hpp"
#include "commun/echec.hpp"
#include "commun/texte.hpp"
#include "comptes/credentials.hpp"

namespace velto::coffre {

namespace {

// A member that is absent or not a text reads as the empty text.
std::string champ_texte(const Json& requete, std::string_view nom) {
  // Both an absent member and one of another type end in the empty text, so the handlers have only
  // one case to refuse.
  if (auto* v = membre(requete, nom); v && v->is_string()) return v->get<std::string>();
  return {};
}

// When lower-casing gives no value, the trimmed text is used as it is, so the comparison still
// works but minds the case. Both sides of a comparison must go through here.
std::string identifiant_compare(std::string_view identifiant) {
  std::string t = rogner_unicode(identifiant);
  return minuscules_unicode(t).value_or(t);
}

// The default depends on the scheme: 443 is the default only for https and 80 only for http, so
// http on port 443 counts as a port of its own.
bool port_par_defaut(const HoteSite& h) { return h.port == (h.https ? 443 : 80); }

std::string_view sans_www(std::string_view hote) {
  return hote.size() > 3 && hote.starts_with("www.") ? hote.substr(4) : hote;
}

// site_correspond with the visited site already read (read once for a whole vault).
bool correspond(std::string_view site_entree, const std::optional<HoteSite>& visite) {
  // A site that cannot be read matches nothing, whether it is the visited one or the stored one.
  if (!visite) return false;
  auto stocke = hote_du_site(site_entree);
  if (!stocke) return false;
  // One way only: a login saved on http may be offered on https, but one saved on https is not
  // offered where the page travels unencrypted.
  if (stocke->https && !visite->https) return false;
  if (port_par_defaut(*stocke)) {
    // An entry on its default port accepts the visited scheme's default too. Stored http on 80
    // thus matches https on 443, but not https on 8443.
    const bool defaut_visite = port_par_defaut(*visite) || visite->port == (stocke->https ? 443 : 80);
    if (!defaut_visite) return false;
  } else if (stocke->port != visite->port) {
    // Any other stored port must be the visited one exactly: an entry for port 8443 is offered on
    // 8443 alone.
    return false;
  }
  if (stocke->hote == visite->hote) return true;
  // The looser rules below need the domain mark on both sides; without it only the equality just
  // tested can match.
  if (!stocke->domaine || !visite->domaine) return false;
  if (sans_www(stocke->hote) == sans_www(visite->hote)) return true;
  // The visited host must end with the stored one right after a dot. For "exemple.fr" (10
  // characters), "mail.exemple.fr" (15) has its dot at 15 - 10 - 1 = 4 and matches, while
  // "monexemple.fr" has "n" at 2 and does not. The strict size test comes first so that the index
  // cannot wrap below zero. The reverse fails: an entry for "mail.exemple.fr" is not offered on
  // "exemple.fr".
  return visite->hote.size() > stocke->hote.size() && visite->hote.ends_with(stocke->hote) &&
         visite->hote[visite->hote.size() - stocke->hote.size() - 1] == '.';
}

// Needs neither the key nor the vault file, so it answers before the vault was ever opened on this
// device. A failed read is an error, not "connecte": false.
Resultat<Json> etat() {
  auto compte = comptes::lire_compte_stocke(comptes::ENTREE_COMPTE);
  if (!compte) return std::unexpected(compte.error());
  Json r = Json::object();
  r["connecte"] = compte->has_value();
  return r;
}

// Asks for no code, so the reply must not carry passwords; remplir hands those out against the
// code. The two flags let the caller know beforehand whether a code exists and whether too many
// wrong ones were counted.
Resultat<Json> comptes_du_site(std::string_view site) {
  auto coffre = exiger_hote();
  if (!coffre) return std::unexpected(coffre.error());
  auto contenu = ouvrir_coffre_local(*coffre);
  if (!contenu) return std::unexpected(contenu.error());
  // The pointer leads into contenu->entrees, which must not grow or move while the rows are in
  // use. The sort text is computed once per row rather than at each comparison.
  struct Ligne {
    const Entree* e;
    std::string tri;
  };
  std::vector<Ligne> lignes;
  const auto visite = hote_du_site(site);
  for (const auto& e : contenu->entrees)
    if (!e.supprime && correspond(e.site, visite))
      lignes.push_back({&e, minuscules_unicode(e.identifiant).value_or(e.identifiant)});
  // Stable, so identifiers that differ only in case, such as "Ana" and "ana", keep the vault's
  // order from one call to the next.
  std::stable_sort(lignes.begin(), lignes.end(), [](const Ligne& a, const Ligne& b) { return a.tri < b.tri; });
  Json liste = Json::array();
  for (const auto& l : lignes) {
    Json c = Json::object();
    c["id"] = l.e->id;
    c["identifiant"] = l.e->identifiant;
    c["site"] = cle_hote(l.e->site);
    liste.push_back(std::move(c));
  }
  Json r = Json::object();
  r["comptes"] = std::move(liste);
  r["codeDefini"] = contenu->code.has_value();
  r["bloque"] = contenu->essais.echecs >= ESSAIS_AVANT_BLOCAGE;
  return r;
}

// The code is checked before the entry is looked up, so the answer to a wrong code does not depend
// on the id.
Resultat<Json> remplir(std::string_view site, std::string_view id, std::string_view code) {
  auto coffre = exiger_hote();
  if (!coffre) return std::unexpected(coffre.error());
  auto contenu = deverrouiller_par_code(*coffre, code, TROP_DE_CODES_HOTE);
  if (!contenu) return std::unexpected(contenu.error());
  const Entree* e = entree_vivante(*contenu, id);
  // The id comes from the request, so the site is checked again here: an id listed for one site
  // cannot be filled on another. An unknown id and a wrong site get the same text.
  if (!e || !site_correspond(e->site, site)) return echec(TEXTE_COMPTE_AUTRE_SITE);
  Json r = Json::object();
  r["identifiant"] = e->identifiant;
  r["motDePasse"] = e->mot_de_passe;
  return r;
}

// Only "modifie" carries an id, since it alone designates an existing entry.
Json ecrire_decision(const DecisionSaisie& d) {
  using G = DecisionSaisie::Genre;
  Json r = Json::object();
  switch (d.genre) {
    case G::Nouveau: r["decision"] = "nouveau"; break;
    case G::Identique: r["decision"] = "identique"; break;
    case G::Jamais: r["decision"] = "jamais"; break;
    case G::Modifie:
      r["decision"] = "modifie";
      r["id"] = d.id;
      break;
  }
  return r;
}

// Only reads, without the lock: the vault may change before the user answers, which is why
// enregistrer works the decision out again.
Resultat<Json> proposer(std::string_view site, std::string_view identifiant, std::string_view mot_de_passe) {
  // Refused before the vault is opened. An empty identifier is let through, as a site may ask for
  // a password alone.
  if (mot_de_passe.empty() || cle_hote(site).empty()) return echec(TEXTE_RIEN_A_ENREGISTRER);
  auto coffre = exiger_hote();
  if (!coffre) return std::unexpected(coffre.error());
  auto contenu = ouvrir_coffre_local(*coffre);
  if (!contenu) return std::unexpected(contenu.error());
  return ecrire_decision(decision_proposee(*contenu, site, identifiant, mot_de_passe));
}

// Opens the vault under its lock, lets `changer` work on the content, and
// writes it back keeping the previous file; nothing is written on a failure.
template <class Changement>
Resultat<Json> changer_coffre_hote(Changement changer) {
  auto coffre = exiger_hote();
  if (!coffre) return std::unexpected(coffre.error());
  const auto maintenant = static_cast<std::uint64_t>(horloge_coffre().maintenant_ms());
  // Taken before the file is read and held until the return: a change written by another process
  // between the read and the write would otherwise be lost.
  auto garde = verrou_coffre({horloge_coffre()});
  if (!garde) return std::unexpected(garde.error());
  auto contenu = ouvrir_coffre_local(*coffre);
  if (!contenu) return std::unexpected(contenu.error());
  // On an error the content may be half changed, which does no harm: it is a copy in memory,
  // dropped here.
  if (auto c = changer(*contenu, maintenant); !c) return std::unexpected(c.error());
  if (auto e = ecrire_coffre(*coffre, *contenu, /*garder_precedent=*/true); !e) return std::unexpected(e.error());
  return Json::object();
}

Resultat<Json> enregistrer(std::string_view site, std::string_view identifiant, std::string_view mot_de_passe) {
  return changer_coffre_hote([&](Contenu& contenu, std::uint64_t maintenant) -> Resultat<void> {
    auto d = decision_proposee(contenu, site, identifiant, mot_de_passe);
    using G = DecisionSaisie::Genre;
    // A success with no change to the content; the caller still writes the file back.
    if (d.genre == G::Identique) return {};
    Saisie s;
    if (d.genre == G::Modifie) {
      // The id was just taken from an undeleted entry of this same content, under the same lock.
      // Only the password changes: an entry saved for "exemple.fr" keeps that site even when the
      // login was typed on "mail.exemple.fr".
      const Entree* e = entree_vivante(contenu, d.id);
      s = {e->id, e->site, e->identifiant, std::string(mot_de_passe), e->note};
    } else {
      s = {std::nullopt, std::string(site), std::string(identifiant), std::string(mot_de_passe), ""};
    }
    auto r = enregistrer_saisie(contenu, s, maintenant);
    if (!r) return std::unexpected(r.error());
    return {};
  });
}

// Stores the host key, the form decision_proposee searches for. A site without a key, or one
// already listed, succeeds without adding anything.
Resultat<Json> jamais(std::string_view site) {
  return changer_coffre_hote([&](Contenu& contenu, std::uint64_t) -> Resultat<void> {
    std::string cle = cle_hote(site);
    if (!cle.empty() && std::find(contenu.jamais.begin(), contenu.jamais.end(), cle) == contenu.jamais.end())
      contenu.jamais.push_back(std::move(cle));
    return {};
  });
}

// The answer to one request, before the bound on its size.
Resultat<Json> servir(std::string_view origine, const Json& requete) {
  // Comes before the request is read, so a refused origin does not even learn which types exist.
  if (!origine_autorisee(origine)) return echec(TEXTE_EXTENSION_REFUSEE);
  const std::string type = champ_texte(requete, "type");
  const std::string site = champ_texte(requete, "site");
  if (type == "etat") return etat();
  if (type == "comptes") return comptes_du_site(site);
  if (type == "remplir") return remplir(site, champ_texte(requete, "id"), champ_texte(requete, "code"));
  if (type == "proposer")
    return proposer(site, champ_texte(requete, "identifiant"), champ_texte(requete, "motDePasse"));
  if (type == "enregistrer")
    return enregistrer(site, champ_texte(requete, "identifiant"), champ_texte(requete, "motDePasse"));
  if (type == "jamais") return jamais(site);
  // The type is passed as an argument, so braces sent in it are not read as a format.
  return std::unexpected(fmt::format(fmt::runtime(TEXTE_DEMANDE_INCONNUE), type));
}

// The bytes the host writes for a reply object: the object with "ok" added,
// written compactly (the order of its members changes nothing to its length).
std::size_t taille_reponse(const Json& objet) {
  constexpr std::string_view OK = R"("ok":true)";
  // One more byte for the comma when the object has members: {"a":1} takes 7 + 9 + 1 = 17 bytes,
  // the empty object 2 + 9 = 11.
  return ecrire_json(objet).size() + OK.size() + (objet.empty() ? 0 : 1);
}

}  // namespace

// Three outcomes to keep apart: a failed read passes its own error on, a missing or undecodable
// key asks the user to open the vault, and a key is moved out with its account.
Resultat<CoffreOuvert> exiger_hote() {
  auto compte = compte_connecte();
  if (!compte) return std::unexpected(compte.error());
  auto cle = lire_cle_appareil(*compte);
  if (!cle) return std::unexpected(cle.error());
  if (!*cle) return std::unexpected(std::string(TEXTE_OUVREZ_COFFRE));
  return CoffreOuvert{std::move(*compte), std::move((*cle)->cle)};
}

bool site_correspond(std::string_view site_entree, std::string_view site_visite) {
  return correspond(site_entree, hote_du_site(site_visite));
}

DecisionSaisie decision_proposee(const Contenu& contenu, std::string_view site, std::string_view identifiant,
                                 std::string_view mot_de_passe) {
  using G = DecisionSaisie::Genre;
  const std::string cle = cle_hote(site);
  if (std::find(contenu.jamais.begin(), contenu.jamais.end(), cle) != contenu.jamais.end()) return {G::Jamais, ""};
  const std::string cherche = identifiant_compare(identifiant);
  const auto visite = hote_du_site(site);
  for (const auto& e : contenu.entrees) {
    if (e.supprime || !correspond(e.site, visite) || identifiant_compare(e.identifiant) != cherche) continue;
    // The search ends at this entry either way: a later one with the same identifier is not
    // examined, even if it holds the typed password.
    if (e.mot_de_passe == mot_de_passe) return {G::Identique, ""};
    return {G::Modifie, e.id};
  }
  return {G::Nouveau, ""};
}

bool origine_autorisee(std::string_view origine) {
  return std::any_of(IDENTIFIANTS_EXTENSION.begin(), IDENTIFIANTS_EXTENSION.end(),
                     [&](std::string_view id) { return origine == origine_extension(id); });
}

Resultat<Json> servir_extension(std::string_view origine, const Json& requete) {
  auto r = servir(origine, requete);
  // Errors pass through unmeasured. A reply of exactly the limit is still sent.
  if (r && r->is_object() && taille_reponse(*r) > TAILLE_MAX_REPONSE_HOTE) return echec(TEXTE_REPONSE_TROP_LONGUE);
  return r;
}

}  // namespace velto::coffre
