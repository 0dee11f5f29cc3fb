// The vault's entry commands: search and sorting of the list, reading, saving
// and deleting under the vault lock, and the host key of a site.
#include "coffre/entrees.hpp"

#include <algorithm>
#include <vector>

#include "coffre/code_appareil.hpp"
#include "coffre/local/fichier.hpp"
#include "coffre/synchro.hpp"
#include "coffre/local/temps_coffre.hpp"
#include "commun/crypto.hpp"
#include "commun/echec.hpp"
#include "commun/texte.hpp"
#include "commun/utf8.hpp"
#include "services/reseau.hpp"
#include "socle/mode_hote.hpp"

namespace velto::coffre {

namespace {

// The pieces between runs of Unicode white space, in lower case.
std::vector<std::string> mots_de_recherche(std::string_view texte) {
  std::vector<std::string> mots;
  std::string mot;
  for (std::size_t i = 0; i < texte.size();) {
    auto p = pas_utf8(texte, i);
    if (p.valeur && est_blanc_unicode(*p.valeur)) {
      if (!mot.empty()) mots.push_back(minuscules_sinon_tel_quel(mot));
      mot.clear();
    } else {
      mot.append(texte.substr(i, p.longueur));
    }
    i += p.longueur;
  }
  if (!mot.empty()) mots.push_back(minuscules_sinon_tel_quel(mot));
  return mots;
}

bool est_ipv4(std::string_view hote) {
  return std::all_of(hote.begin(), hote.end(), [](char c) { return c == '.' || (c >= '0' && c <= '9'); });
}

// The usual site text read without the URL parser, with its result: an
// optional "http://" or "https://" in any case, a host of ASCII letters,
// digits, "-" and "." with no "xn--" label and whose last label does not start
// with a digit (so it is not an IPv4 address), an optional port, then the end
// or one of "/?#\\". What follows is not looked at: the parser never fails
// there. Anything else (blanks or tabs before the path, user information,
// IPv6, percent signs, other schemes, non-ASCII hosts) gives none, and the
// parser decides.
std::optional<HoteSite> hote_ordinaire(std::string_view t) {
  HoteSite h;
  h.https = true;
  std::size_t debut = 0;
  if (auto p = t.find("://"); p != std::string_view::npos) {
    const auto schema = t.substr(0, p);
    if (egal_sans_casse_ascii(schema, "http"))
      h.https = false;
    else if (!egal_sans_casse_ascii(schema, "https"))
      return std::nullopt;
    debut = p + 3;
  }
  const auto autorite = t.substr(debut, std::min(t.find_first_of("/?#\\", debut), t.size()) - debut);
  const auto deux_points = std::min(autorite.find(':'), autorite.size());
  const auto hote = autorite.substr(0, deux_points);
  if (hote.empty() || !std::all_of(hote.begin(), hote.end(), [](char c) { return est_alnum_ascii(c) || c == '-' || c == '.'; }))
    return std::nullopt;
  std::string_view derniere;
  for (std::size_t i = 0; i < hote.size();) {
    const auto point = std::min(hote.find('.', i), hote.size());
    const auto etiquette = hote.substr(i, point - i);
    if (etiquette.size() >= 4 && egal_sans_casse_ascii(etiquette.substr(0, 4), "xn--")) return std::nullopt;
    derniere = etiquette;  // a final "." ends the loop: the label before it is the last
    i = point + 1;
  }
  if (derniere.empty() || (derniere.front() >= '0' && derniere.front() <= '9')) return std::nullopt;
  h.port = h.https ? 443 : 80;
  if (deux_points < autorite.size()) {
    const auto chiffres = autorite.substr(deux_points + 1);
    std::uint32_t port = 0;
    for (char c : chiffres) {
      if (c < '0' || c > '9') return std::nullopt;
      port = port * 10 + std::uint32_t(c - '0');
      if (port > 65535) return std::nullopt;
    }
    if (!chiffres.empty()) h.port = std::uint16_t(port);
  }
  h.hote = minuscules_ascii(hote);
  h.domaine = true;
  if (h.hote.find('.') == std::string::npos && h.hote != "localhost") return std::nullopt;
  return h;
}

// A saved entry needs a site and a password.
Resultat<void> verifier_saisie(const Saisie& saisie) {
  if (rogner_unicode_vue(saisie.site).empty()) return echec(TEXTE_SITE_VIDE);
  if (saisie.mot_de_passe.empty()) return echec(TEXTE_MOT_DE_PASSE_VIDE);
  return {};
}

// The new entry of a checked `saisie`, named by the hex of `octets_id`; its id.
std::string nouvelle_entree(Contenu& contenu, Saisie saisie, std::string_view octets_id, std::uint64_t maintenant) {
  rogner_unicode_en_place(saisie.site);
  rogner_unicode_en_place(saisie.identifiant);
  return contenu.entrees
      .emplace_back(hex_minuscule(octets_id), std::move(saisie.site), std::move(saisie.identifiant),
                    std::move(saisie.mot_de_passe), std::move(saisie.note), maintenant, maintenant, false)
      .id;
}

// Under the vault lock: opens the file, applies `changer`, writes it with its
// previous copy, then asks for a synchronisation outside the browser host.
template <typename Changer>
auto changer_coffre(Changer changer) -> decltype(changer(std::declval<Contenu&>(), std::uint64_t{})) {
  auto coffre = exiger_deverrouille();
  if (!coffre) return std::unexpected(coffre.error());
  const auto maintenant = static_cast<std::uint64_t>(horloge_coffre().maintenant_ms());
  decltype(changer(std::declval<Contenu&>(), std::uint64_t{})) r;
  {
    auto garde = verrou_coffre({horloge_coffre()});
    if (!garde) return std::unexpected(garde.error());
    auto contenu = ouvrir_coffre_local(*coffre, comptes::Lecture::Retenue);
    if (!contenu) return std::unexpected(contenu.error());
    r = changer(*contenu, maintenant);
    if (!r) return r;
    // The keyring's copy of the counters is not this write's point: the entry is saved either way.
    if (auto ecrit = ecrire_coffre(*coffre, *contenu, true); !ecrit) return std::unexpected(ecrit.error());
  }
  if (!socle::MODE_HOTE_NATIF.load()) demander_synchro();
  return r;
}

}  // namespace

std::optional<HoteSite> hote_du_site(std::string_view texte) {
  if (auto h = hote_ordinaire(texte)) return h;
  std::string t = rogner_unicode(texte);
  if (t.find("://") == std::string::npos) t.insert(0, "https://");
  auto url = services::analyser_url(t);
  if (!url || (url->schema != "http" && url->schema != "https") || !url->hote || url->hote->empty())
    return std::nullopt;
  HoteSite h;
  h.https = url->schema == "https";
  h.hote = *url->hote;
  h.domaine = h.hote.front() != '[' && !est_ipv4(h.hote);
  if (h.domaine) {
    h.hote = minuscules_sinon_tel_quel(h.hote);
    if (h.hote.find('.') == std::string::npos && h.hote != "localhost") return std::nullopt;
  }
  h.port = url->port.value_or(h.https ? 443 : 80);
  return h;
}

std::string cle_hote(std::string_view texte) {
  if (auto h = hote_du_site(texte)) {
    if (h->hote.size() > 3 && h->hote.starts_with("www.")) h->hote.erase(0, 4);
    return std::move(h->hote);
  }
  return minuscules_sinon_tel_quel(rogner_unicode(texte));
}

Resultat<std::string> enregistrer_saisie(Contenu& contenu, const Saisie& saisie, std::uint64_t maintenant) {
  if (auto v = verifier_saisie(saisie); !v) return std::unexpected(v.error());
  if (!saisie.id) {
    auto octets = octets_aleatoires(OCTETS_ID_ENTREE);
    if (!octets) return std::unexpected(octets.error());
    return nouvelle_entree(contenu, Saisie(saisie), *octets, maintenant);
  }
  Entree* e = entree_vivante(contenu, *saisie.id);
  if (!e) return std::unexpected(std::string(TEXTE_ENTREE_DISPARUE));
  e->site = rogner_unicode(saisie.site);
  e->identifiant = rogner_unicode(saisie.identifiant);
  e->mot_de_passe = saisie.mot_de_passe;
  e->note = saisie.note;
  e->modifie = maintenant;
  return e->id;
}

Resultat<std::string> ajouter_saisie(Contenu& contenu, Saisie saisie, std::string_view octets_id,
                                     std::uint64_t maintenant) {
  if (auto v = verifier_saisie(saisie); !v) return std::unexpected(v.error());
  return nouvelle_entree(contenu, std::move(saisie), octets_id, maintenant);
}

Json lister_entrees(const Contenu& contenu, std::string_view recherche) {
  const auto mots = mots_de_recherche(recherche);
  struct Ligne {
    const Entree* e;
    std::string hote, identifiant;
  };
  std::vector<Ligne> lignes;
  for (const auto& e : contenu.entrees) {
    if (e.supprime) continue;
    if (!mots.empty()) {
      std::string texte = e.site;
      texte += ' ';
      texte += e.identifiant;
      texte = minuscules_sinon_tel_quel(texte);
      if (!std::all_of(mots.begin(), mots.end(), [&](const std::string& m) { return texte.find(m) != std::string::npos; }))
        continue;
    }
    lignes.push_back({&e, cle_hote(e.site), minuscules_sinon_tel_quel(e.identifiant)});
  }
  std::stable_sort(lignes.begin(), lignes.end(), [](const Ligne& a, const Ligne& b) {
    if (a.hote != b.hote) return a.hote < b.hote;
    return a.identifiant < b.identifiant;
  });
  Json r = Json::array();
  for (const auto& l : lignes) {
    Json o = Json::object();
    o["id"] = l.e->id;
    o["site"] = l.e->site;
    o["hote"] = l.hote;
    o["identifiant"] = l.e->identifiant;
    o["aUneNote"] = !rogner_unicode(l.e->note).empty();
    o["modifie"] = l.e->modifie;
    r.push_back(std::move(o));
  }
  return r;
}

Resultat<Json> coffre_lister(std::string_view recherche) {
  auto coffre = exiger_deverrouille();
  if (!coffre) return std::unexpected(coffre.error());
  auto contenu = ouvrir_coffre_local(*coffre);
  if (!contenu) return std::unexpected(contenu.error());
  return lister_entrees(*contenu, recherche);
}

Resultat<Json> coffre_lire(std::string_view id) {
  auto coffre = exiger_deverrouille();
  if (!coffre) return std::unexpected(coffre.error());
  auto contenu = ouvrir_coffre_local(*coffre);
  if (!contenu) return std::unexpected(contenu.error());
  const Entree* e = entree_vivante(*contenu, id);
  if (!e) return std::unexpected(std::string(TEXTE_ENTREE_DISPARUE));
  Json o = Json::object();
  o["id"] = e->id;
  o["site"] = e->site;
  o["identifiant"] = e->identifiant;
  o["motDePasse"] = e->mot_de_passe;
  o["note"] = e->note;
  return o;
}

Resultat<std::string> coffre_enregistrer(const Saisie& saisie) {
  return changer_coffre(
      [&](Contenu& contenu, std::uint64_t maintenant) { return enregistrer_saisie(contenu, saisie, maintenant); });
}

Resultat<void> coffre_supprimer(std::string_view id) {
  return changer_coffre([&](Contenu& contenu, std::uint64_t maintenant) -> Resultat<void> {
    Entree* e = entree_vivante(contenu, id);
    if (!e) return echec(TEXTE_ENTREE_DISPARUE);
    e->identifiant.clear();
    e->mot_de_passe.clear();
    e->note.clear();
    e->supprime = true;
    e->modifie = maintenant;
    return {};
  });
}

}  // namespace velto::coffre
