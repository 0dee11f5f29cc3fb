#include "coffre/contenu.hpp"

#include <fmt/format.h>

namespace velto::coffre {

namespace {

// A member read with a typed reader: absent gives `defaut` unless required.
template <typename T, typename Lire>
Resultat<T> champ(const Json& objet, std::string_view nom, Lire lire, std::optional<T> defaut) {
  const Json* v = membre(objet, nom);
  if (!v) {
    if (defaut) return *defaut;
    return std::unexpected(fmt::format("membre « {} » absent", nom));
  }
  auto r = lire(*v);
  if (!r) return std::unexpected(fmt::format("membre « {} » : {}", nom, r.error()));
  return *r;
}

Resultat<void> objet_attendu(const Json& v, std::string_view quoi) {
  if (v.is_object()) return {};
  return std::unexpected(fmt::format("{} n’est pas un objet", quoi));
}

Resultat<Entree> lire_entree(const Json& v) {
  if (auto o = objet_attendu(v, "une entrée"); !o) return std::unexpected(o.error());
  Entree e;
  auto texte = [&](std::string_view nom, std::string& dst, bool requis) -> Resultat<void> {
    auto r = champ<std::string>(v, nom, json_texte, requis ? std::nullopt : std::optional<std::string>(""));
    if (!r) return std::unexpected(r.error());
    dst = std::move(*r);
    return {};
  };
  for (auto r : {texte("id", e.id, true), texte("site", e.site, true), texte("identifiant", e.identifiant, true),
                 texte("motDePasse", e.mot_de_passe, true), texte("note", e.note, false)})
    if (!r) return std::unexpected(r.error());
  auto cree = champ<std::uint64_t>(v, "cree", json_u64, std::nullopt);
  auto modifie = champ<std::uint64_t>(v, "modifie", json_u64, std::nullopt);
  auto supprime = champ<bool>(v, "supprime", json_bool, false);
  if (!cree) return std::unexpected(cree.error());
  if (!modifie) return std::unexpected(modifie.error());
  if (!supprime) return std::unexpected(supprime.error());
  e.cree = *cree;
  e.modifie = *modifie;
  e.supprime = *supprime;
  return e;
}

Resultat<Code> lire_code(const Json& v) {
  if (auto o = objet_attendu(v, "le code"); !o) return std::unexpected(o.error());
  auto sel = champ<std::string>(v, "sel", json_texte, std::nullopt);
  auto empreinte = champ<std::string>(v, "empreinte", json_texte, std::nullopt);
  auto tours = champ<std::uint32_t>(v, "tours", json_u32, std::nullopt);
  if (!sel) return std::unexpected(sel.error());
  if (!empreinte) return std::unexpected(empreinte.error());
  if (!tours) return std::unexpected(tours.error());
  return Code{std::move(*sel), std::move(*empreinte), *tours};
}

Resultat<Essais> lire_essais(const Json& v) {
  if (auto o = objet_attendu(v, "les essais"); !o) return std::unexpected(o.error());
  auto echecs = champ<std::uint32_t>(v, "echecs", json_u32, std::nullopt);
  auto prochain = champ<std::uint64_t>(v, "prochain", json_u64, std::nullopt);
  if (!echecs) return std::unexpected(echecs.error());
  if (!prochain) return std::unexpected(prochain.error());
  return Essais{*echecs, *prochain};
}

template <typename T, typename Lire>
Resultat<std::vector<T>> lire_tableau(const Json& v, Lire lire) {
  if (!v.is_array()) return std::unexpected("un tableau est attendu");
  std::vector<T> r;
  r.reserve(v.size());
  for (const auto& e : v) {
    auto x = lire(e);
    if (!x) return std::unexpected(x.error());
    r.push_back(std::move(*x));
  }
  return r;
}

Resultat<std::pair<std::string, std::uint64_t>> lire_appairage(const Json& v) {
  if (!v.is_array() || v.size() != 2) return std::unexpected("un appairage est un tableau de deux valeurs");
  auto nom = json_texte(v[0]);
  auto expire = json_u64(v[1]);
  if (!nom) return std::unexpected(nom.error());
  if (!expire) return std::unexpected(expire.error());
  return std::pair{std::move(*nom), *expire};
}

// Reads the member when present into `dst` through `lire`.
template <typename T, typename Lire>
Resultat<void> optionnel(const Json& objet, std::string_view nom, T& dst, Lire lire) {
  const Json* v = membre(objet, nom);
  if (!v) return {};
  auto r = lire(*v);
  if (!r) return std::unexpected(fmt::format("membre « {} » : {}", nom, r.error()));
  dst = std::move(*r);
  return {};
}

}  // namespace

Resultat<Contenu> lire_contenu_coffre(std::string_view texte) {
  auto j = lire_json(texte);
  if (!j) return std::unexpected(j.error());
  if (auto o = objet_attendu(*j, "le contenu"); !o) return std::unexpected(o.error());
  Contenu c;
  auto code = [](const Json& v) -> Resultat<std::optional<Code>> {
    if (v.is_null()) return std::optional<Code>();
    auto r = lire_code(v);
    if (!r) return std::unexpected(r.error());
    return std::optional<Code>(std::move(*r));
  };
  auto synchro = [](const Json& v) -> Resultat<std::optional<std::uint64_t>> {
    if (v.is_null()) return std::optional<std::uint64_t>();
    auto r = json_u64(v);
    if (!r) return std::unexpected(r.error());
    return std::optional<std::uint64_t>(*r);
  };
  auto feuille = [](const Json& v) -> Resultat<std::optional<std::string>> {
    auto r = json_texte(v);
    if (!r) return std::unexpected(r.error());
    return std::optional<std::string>(std::move(*r));
  };
  for (auto r : {optionnel(*j, "entrees", c.entrees, [](const Json& v) { return lire_tableau<Entree>(v, lire_entree); }),
                 optionnel(*j, "jamais", c.jamais, [](const Json& v) { return lire_tableau<std::string>(v, json_texte); }),
                 optionnel(*j, "code", c.code, code), optionnel(*j, "essais", c.essais, lire_essais),
                 optionnel(*j, "synchro", c.synchro, synchro),
                 optionnel(*j, "feuilleAConfirmer", c.feuille_a_confirmer, feuille),
                 optionnel(*j, "generationVue", c.generation_vue, json_u64),
                 optionnel(*j, "appairages", c.appairages,
                           [](const Json& v) { return lire_tableau<std::pair<std::string, std::uint64_t>>(v, lire_appairage); })})
    if (!r) return std::unexpected(r.error());
  return c;
}

Json ecrire_entrees(const std::vector<Entree>& entrees) {
  Json t = Json::array();
  for (const auto& e : entrees)
    t.push_back(Json{{"id", e.id},
                     {"site", e.site},
                     {"identifiant", e.identifiant},
                     {"motDePasse", e.mot_de_passe},
                     {"note", e.note},
                     {"cree", e.cree},
                     {"modifie", e.modifie},
                     {"supprime", e.supprime}});
  return t;
}

Json ecrire_contenu_json(const Contenu& c) {
  Json j = Json::object();
  j["entrees"] = ecrire_entrees(c.entrees);
  j["jamais"] = c.jamais;
  j["code"] = c.code ? Json{{"sel", c.code->sel}, {"empreinte", c.code->empreinte}, {"tours", c.code->tours}} : Json();
  j["essais"] = Json{{"echecs", c.essais.echecs}, {"prochain", c.essais.prochain}};
  if (c.synchro) j["synchro"] = *c.synchro;
  if (c.feuille_a_confirmer) j["feuilleAConfirmer"] = *c.feuille_a_confirmer;
  if (c.generation_vue != 0) j["generationVue"] = c.generation_vue;
  if (!c.appairages.empty()) {
    Json a = Json::array();
    for (const auto& [nom, expire] : c.appairages) a.push_back(Json::array({nom, expire}));
    j["appairages"] = std::move(a);
  }
  return j;
}

std::string ecrire_contenu_coffre(const Contenu& c) { return ecrire_json(ecrire_contenu_json(c)); }

}  // namespace velto::coffre
