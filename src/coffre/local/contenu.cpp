/*
 * Turns the vault's contents into JSON text and back, and finds undeleted entries by id. Reading
 * goes from lire_contenu_coffre through prendre, once for each known member, into the record
 * readers; the first failure in member order becomes the result, with the enclosing member names
 * put in front of it. Writing appends to one string, with the member names and commas spelled out
 * by hand, so a name changed in a writer must change in its reader too. The members the writer may
 * leave out are ones whose absence the reader takes as the default.
 */
#include "coffre/local/contenu.hpp"

#include <charconv>

#include <fmt/format.h>

namespace velto::coffre {

namespace {

constexpr bool REQUIS = true;

// Reads member `nom` through `lire` into `dst`; an absent member leaves `dst`
// as it is unless it is required.
template <typename T, typename Lire>
Resultat<void> prendre(const Json& objet, std::string_view nom, T& dst, Lire lire, bool requis = false) {
  const Json* v = membre(objet, nom);
  if (!v) {
    if (requis) return std::unexpected(fmt::format("membre « {} » absent", nom));
    return {};
  }
  // On failure dst keeps its value, and the error gains this member's name at each level: an entry
  // without a site gives "membre « entrees » : membre « site » absent".
  auto r = lire(*v);
  if (!r) return std::unexpected(fmt::format("membre « {} » : {}", nom, r.error()));
  dst = std::move(*r);
  return {};
}

// The first failure of a record's member reads, or nothing.
Resultat<void> tous(std::initializer_list<Resultat<void>> lectures) {
  // The braced list has run all its reads, left to right, before this loop starts, so a failure
  // does not stop the later reads. It only decides which error is returned, and the caller then
  // drops the half-filled record.
  for (const auto& r : lectures)
    if (!r) return r;
  return {};
}

// Stands first in each list given to tous, so that on a value of the wrong kind this text wins
// over the failures of the member reads after it.
Resultat<void> objet_attendu(const Json& v, std::string_view quoi) {
  if (v.is_object()) return {};
  return std::unexpected(fmt::format("{} n’est pas un objet", quoi));
}

// Only "note" and "supprime" may be absent, and they then keep the defaults of Entree: an empty
// text and false.
Resultat<Entree> lire_entree(const Json& v) {
  Entree e;
  auto r = tous({objet_attendu(v, "une entrée"), prendre(v, "id", e.id, json_texte, REQUIS),
                 prendre(v, "site", e.site, json_texte, REQUIS),
                 prendre(v, "identifiant", e.identifiant, json_texte, REQUIS),
                 prendre(v, "motDePasse", e.mot_de_passe, json_texte, REQUIS), prendre(v, "note", e.note, json_texte),
                 prendre(v, "cree", e.cree, json_u64, REQUIS), prendre(v, "modifie", e.modifie, json_u64, REQUIS),
                 prendre(v, "supprime", e.supprime, json_bool)});
  if (!r) return std::unexpected(r.error());
  return e;
}

Resultat<Code> lire_code(const Json& v) {
  Code c;
  auto r = tous({objet_attendu(v, "le code"), prendre(v, "sel", c.sel, json_texte, REQUIS),
                 prendre(v, "empreinte", c.empreinte, json_texte, REQUIS),
                 prendre(v, "tours", c.tours, json_u32, REQUIS)});
  if (!r) return std::unexpected(r.error());
  return c;
}

// Both counters are required once "essais" is there; only the whole member may be absent, which
// leaves both at 0.
Resultat<Essais> lire_essais(const Json& v) {
  Essais e;
  auto r = tous({objet_attendu(v, "les essais"), prendre(v, "echecs", e.echecs, json_u32, REQUIS),
                 prendre(v, "prochain", e.prochain, json_u64, REQUIS)});
  if (!r) return std::unexpected(r.error());
  return e;
}

template <typename T, typename Lire>
Resultat<std::vector<T>> lire_tableau(const Json& v, Lire lire) {
  // One bad element refuses the whole array, so a damaged entry fails the reading of the vault and
  // is not dropped from the list. An empty array is accepted.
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
  // The size is checked before v[0] and v[1] are read. The pair is stored as a bare array, a text
  // then a number, in the order ecrire_contenu_coffre writes it.
  if (!v.is_array() || v.size() != 2) return std::unexpected("un appairage est un tableau de deux valeurs");
  auto nom = json_texte(v[0]);
  auto expire = json_u64(v[1]);
  if (!nom) return std::unexpected(nom.error());
  if (!expire) return std::unexpected(expire.error());
  return std::pair{std::move(*nom), *expire};
}

// A value that may also be null.
template <typename Lire>
auto ou_null(Lire lire) {
  // The optional's type is deduced from what lire returns, so one wrapper serves texts, numbers
  // and records. A null gives an empty optional as a success, while a value that lire refuses is
  // still an error.
  return [lire](const Json& v) -> Resultat<std::optional<typename decltype(lire(v))::value_type>> {
    using T = typename decltype(lire(v))::value_type;
    if (v.is_null()) return std::optional<T>();
    auto r = lire(v);
    if (!r) return std::unexpected(r.error());
    return std::optional<T>(std::move(*r));
  };
}

}  // namespace

// An absent "id" and a null one both leave s.id empty, which marks an entry to create. Unlike in
// lire_entree, "identifiant" may be absent here.
Resultat<Saisie> lire_saisie(const Json& v) {
  Saisie s;
  auto r = tous({objet_attendu(v, "la saisie"), prendre(v, "id", s.id, ou_null(json_texte)),
                 prendre(v, "site", s.site, json_texte, REQUIS), prendre(v, "identifiant", s.identifiant, json_texte),
                 prendre(v, "motDePasse", s.mot_de_passe, json_texte, REQUIS), prendre(v, "note", s.note, json_texte)});
  if (!r) return std::unexpected(r.error());
  return s;
}

Resultat<std::vector<Entree>> lire_entrees_json(const Json& v) { return lire_tableau<Entree>(v, lire_entree); }
Resultat<std::vector<std::string>> lire_textes_json(const Json& v) { return lire_tableau<std::string>(v, json_texte); }

Resultat<Contenu> lire_contenu_coffre(std::string_view texte) {
  auto j = lire_json(texte);
  if (!j) return std::unexpected(j.error());
  Contenu c;
  // Only wraps the text in the optional that prendre assigns. Null has no case of its own here,
  // unlike "code" and "synchro", which go through ou_null.
  auto feuille = [](const Json& v) -> Resultat<std::optional<std::string>> {
    auto r = json_texte(v);
    if (!r) return std::unexpected(r.error());
    return std::optional<std::string>(std::move(*r));
  };
  // No member is required, so "{}" reads as a default Contenu.
  auto r = tous(
      {objet_attendu(*j, "le contenu"),
       prendre(*j, "entrees", c.entrees, [](const Json& v) { return lire_tableau<Entree>(v, lire_entree); }),
       prendre(*j, "jamais", c.jamais, [](const Json& v) { return lire_tableau<std::string>(v, json_texte); }),
       prendre(*j, "code", c.code, ou_null(lire_code)), prendre(*j, "essais", c.essais, lire_essais),
       prendre(*j, "synchro", c.synchro, ou_null(json_u64)), prendre(*j, "feuilleAConfirmer", c.feuille_a_confirmer, feuille),
       prendre(*j, "generationVue", c.generation_vue, json_u64),
       prendre(*j, "appairages", c.appairages,
               [](const Json& v) { return lire_tableau<std::pair<std::string, std::uint64_t>>(v, lire_appairage); })});
  if (!r) return std::unexpected(r.error());
  return c;
}

namespace {

// `nom` is the member's name already quoted, with its colon: "\"id\":".
void membre_texte(std::string& s, std::string_view nom, std::string_view valeur) {
  s += nom;
  ajouter_texte_json(s, valeur);
}

void membre_nombre(std::string& s, std::string_view nom, std::uint64_t valeur) {
  s += nom;
  // The largest 64-bit value, 18446744073709551615, has exactly 20 digits, so to_chars cannot run
  // out of room and its error code need not be looked at. No terminating zero is written; fin
  // marks the end.
  char chiffres[20];
  auto fin = std::to_chars(chiffres, chiffres + sizeof chiffres, valeur).ptr;
  s.append(chiffres, fin);
}

}  // namespace

void ecrire_entrees(std::string& s, const std::vector<Entree>& entrees) {
  s += '[';
  for (std::size_t i = 0; i < entrees.size(); ++i) {
    const Entree& e = entrees[i];
    s += i ? ",{" : "{";
    const std::pair<std::string_view, const std::string*> textes[] = {{R"("id":)", &e.id},
                                                                      {R"("site":)", &e.site},
                                                                      {R"("identifiant":)", &e.identifiant},
                                                                      {R"("motDePasse":)", &e.mot_de_passe},
                                                                      {R"("note":)", &e.note}};
    // Each text is followed by a comma without a test, because "cree" always comes after the last
    // one.
    for (const auto& [nom, valeur] : textes) {
      membre_texte(s, nom, *valeur);
      s += ',';
    }
    membre_nombre(s, R"("cree":)", e.cree);
    s += ',';
    membre_nombre(s, R"("modifie":)", e.modifie);
    // The literal also closes the object opened at the top of the loop.
    s += e.supprime ? R"(,"supprime":true})" : R"(,"supprime":false})";
  }
  s += ']';
}

void ecrire_textes(std::string& s, const std::vector<std::string>& textes) {
  s += '[';
  for (std::size_t i = 0; i < textes.size(); ++i) {
    if (i) s += ',';
    ajouter_texte_json(s, textes[i]);
  }
  s += ']';
}

std::string ecrire_contenu_coffre(const Contenu& c) {
  // Only a first guess, to spare reallocations. Escaped characters, "jamais" and the pairings are
  // not counted, and the string grows by itself if they need more.
  std::size_t taille = 256;
  for (const auto& e : c.entrees)
    taille += 128 + e.id.size() + e.site.size() + e.identifiant.size() + e.mot_de_passe.size() + e.note.size();
  std::string s;
  s.reserve(taille);
  s += R"({"entrees":)";
  ecrire_entrees(s, c.entrees);
  s += R"(,"jamais":)";
  ecrire_textes(s, c.jamais);
  s += R"(,"code":)";
  if (c.code) {
    s += '{';
    membre_texte(s, R"("sel":)", c.code->sel);
    s += ',';
    membre_texte(s, R"("empreinte":)", c.code->empreinte);
    s += ',';
    membre_nombre(s, R"("tours":)", c.code->tours);
    s += '}';
  } else {
    // A vault without a code says so with null, which ou_null(lire_code) reads back as an empty
    // optional.
    s += "null";
  }
  s += R"(,"essais":{)";
  membre_nombre(s, R"("echecs":)", c.essais.echecs);
  s += ',';
  membre_nombre(s, R"("prochain":)", c.essais.prochain);
  s += '}';
  // From here on each member brings its own leading comma, since the ones before it may be absent.
  // "essais" is always written, so there is always something for the comma to follow.
  if (c.synchro) {
    s += ',';
    membre_nombre(s, R"("synchro":)", *c.synchro);
  }
  if (c.feuille_a_confirmer) {
    s += ',';
    membre_texte(s, R"("feuilleAConfirmer":)", *c.feuille_a_confirmer);
  }
  // 0 is the value Contenu starts with, so leaving it out reads back the same.
  if (c.generation_vue != 0) {
    s += ',';
    membre_nombre(s, R"("generationVue":)", c.generation_vue);
  }
  if (!c.appairages.empty()) {
    s += R"(,"appairages":[)";
    for (std::size_t i = 0; i < c.appairages.size(); ++i) {
      s += i ? ",[" : "[";
      ajouter_texte_json(s, c.appairages[i].first);
      s += ',';
      // The empty name makes this write the bare number, as the second value of the inner array.
      membre_nombre(s, "", c.appairages[i].second);
      s += ']';
    }
    s += ']';
  }
  s += '}';
  return s;
}

const Entree* entree_vivante(const Contenu& contenu, std::string_view id) {
  // Tombstones are skipped, so a deleted entry that still holds this id does not hide a live one.
  // With several live matches the first wins.
  for (const auto& e : contenu.entrees)
    if (!e.supprime && e.id == id) return &e;
  return nullptr;
}

Entree* entree_vivante(Contenu& contenu, std::string_view id) {
  // The search is written once, in the const overload. Casting const away is legal because this
  // contenu is itself not const. The pointer goes stale when contenu.entrees reallocates or shifts
  // its elements.
  return const_cast<Entree*>(entree_vivante(std::as_const(contenu), id));
}

}  // namespace velto::coffre
