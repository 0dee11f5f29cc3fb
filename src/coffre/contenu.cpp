/*
 * Converts the vault's contents between the Contenu structure and its JSON text. Reading parses
 * the text, then sends each known member through a typed reader; errors climb back with the
 * member's name added at each level, and absent optional members keep the defaults of a new
 * Contenu. Writing appends to a single string in a fixed member order. Both sides must agree on
 * names and types, so a change to one needs the same change in the other. Members the reader does
 * not know are ignored, so reading and writing back drops them.
 */
#include "coffre/contenu.hpp"

#include <charconv>

#include <fmt/format.h>

namespace velto::coffre {

namespace {

// A member read with a typed reader: absent gives `defaut` unless required.
template <typename T, typename Lire>
Resultat<T> champ(const Json& objet, std::string_view nom, Lire lire, std::optional<T> defaut) {
  // The default doubles as the required flag: nullopt makes absence an error. A missing "note"
  // thus gives empty text, while a missing "id" fails. A member that is present with the wrong
  // type fails even when a default exists.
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
  // Moves each text straight into its field of e, so the list below can pair names with fields.
  auto texte = [&](std::string_view nom, std::string& dst, bool requis) -> Resultat<void> {
    auto r = champ<std::string>(v, nom, json_texte, requis ? std::nullopt : std::optional<std::string>(""));
    if (!r) return std::unexpected(r.error());
    dst = std::move(*r);
    return {};
  };
  // The five reads all run, left to right, before the loop looks at them; the first failure in
  // list order is the one reported. The partly filled entry is local and is then discarded.
  for (auto r : {texte("id", e.id, true), texte("site", e.site, true), texte("identifiant", e.identifiant, true),
                 texte("motDePasse", e.mot_de_passe, true), texte("note", e.note, false)})
    if (!r) return std::unexpected(r.error());
  auto cree = champ<std::uint64_t>(v, "cree", json_u64, std::nullopt);
  auto modifie = champ<std::uint64_t>(v, "modifie", json_u64, std::nullopt);
  // Without this flag an entry counts as not deleted; the two timestamps have no default and must
  // be there.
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
  // Only types are checked here. Text that is not Base64 loads, and code_juste later treats it as
  // a wrong code; a zero round count loads too and is run there as one.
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
  // Both counters are required once the "essais" object is present; only the object as a whole may
  // be missing.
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
    // One bad element fails the whole array rather than being skipped, so a damaged entry cannot
    // vanish silently at the next write.
    if (!x) return std::unexpected(x.error());
    r.push_back(std::move(*x));
  }
  return r;
}

Resultat<std::pair<std::string, std::uint64_t>> lire_appairage(const Json& v) {
  // The pair is stored by position, text first and number second, as in ["a",5]; an array of one
  // or three values is refused.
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
  // Absence leaves dst untouched, so the default comes from the structure. Nested failures build a
  // path, such as « entrees » followed by « id » absent.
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
    // null means no code, which is how the writer stores a missing one; an object must be
    // complete.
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
  // Unlike the two readers above, this one has no null case: the writer leaves the member out when
  // there is no value.
  auto feuille = [](const Json& v) -> Resultat<std::optional<std::string>> {
    auto r = json_texte(v);
    if (!r) return std::unexpected(r.error());
    return std::optional<std::string>(std::move(*r));
  };
  // As in lire_entree, every read runs before the first check. The lambdas for arrays are needed
  // because lire_tableau takes the element reader as a second argument. A failure returns no
  // contents at all, not a partial set.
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

namespace {

// `nom` is the member's name already quoted, with its colon: "\"id\":".
void membre_texte(std::string& s, std::string_view nom, std::string_view valeur) {
  s += nom;
  // Only the value goes through ajouter_texte_json; the name is appended as it is and must already
  // be valid JSON.
  ajouter_texte_json(s, valeur);
}

void membre_nombre(std::string& s, std::string_view nom, std::uint64_t valeur) {
  s += nom;
  // The largest 64-bit value, 18446744073709551615, has 20 digits, so to_chars cannot run out of
  // room. It writes no terminator, hence the append by range.
  char chiffres[20];
  auto fin = std::to_chars(chiffres, chiffres + sizeof chiffres, valeur).ptr;
  s.append(chiffres, fin);
}

}  // namespace

// The fixed member order and lack of spaces make equal entries give equal text. An empty vector
// gives [].
void ecrire_entrees(std::string& s, const std::vector<Entree>& entrees) {
  s += '[';
  for (std::size_t i = 0; i < entrees.size(); ++i) {
    const Entree& e = entrees[i];
    s += i ? ",{" : "{";
    membre_texte(s, R"("id":)", e.id);
    s += ',';
    membre_texte(s, R"("site":)", e.site);
    s += ',';
    membre_texte(s, R"("identifiant":)", e.identifiant);
    s += ',';
    membre_texte(s, R"("motDePasse":)", e.mot_de_passe);
    s += ',';
    membre_texte(s, R"("note":)", e.note);
    s += ',';
    membre_nombre(s, R"("cree":)", e.cree);
    s += ',';
    membre_nombre(s, R"("modifie":)", e.modifie);
    // The flag is written even when false, and the same literal closes the entry's object.
    s += e.supprime ? R"(,"supprime":true})" : R"(,"supprime":false})";
  }
  s += ']';
}

std::string ecrire_contenu_coffre(const Contenu& c) {
  // An estimate that spares reallocations, not a limit: an entry with 40 bytes of text reserves
  // 256 + 128 + 40 = 424. Escaped characters or long lists can exceed it, and the string then
  // grows.
  std::size_t taille = 256;
  for (const auto& e : c.entrees)
    taille += 128 + e.id.size() + e.site.size() + e.identifiant.size() + e.mot_de_passe.size() + e.note.size();
  std::string s;
  s.reserve(taille);
  s += R"({"entrees":)";
  ecrire_entrees(s, c.entrees);
  s += R"(,"jamais":[)";
  for (std::size_t i = 0; i < c.jamais.size(); ++i) {
    if (i) s += ',';
    ajouter_texte_json(s, c.jamais[i]);
  }
  s += R"(],"code":)";
  if (c.code) {
    s += '{';
    membre_texte(s, R"("sel":)", c.code->sel);
    s += ',';
    membre_texte(s, R"("empreinte":)", c.code->empreinte);
    s += ',';
    membre_nombre(s, R"("tours":)", c.code->tours);
    s += '}';
  } else {
    s += "null";
  }
  s += R"(,"essais":{)";
  // The counters are written even at zero, since lire_essais requires both.
  membre_nombre(s, R"("echecs":)", c.essais.echecs);
  s += ',';
  membre_nombre(s, R"("prochain":)", c.essais.prochain);
  s += '}';
  // From here on members are left out when unset, so each writes its own leading comma; "essais"
  // before them is always present, which keeps the commas valid.
  if (c.synchro) {
    s += ',';
    membre_nombre(s, R"("synchro":)", *c.synchro);
  }
  if (c.feuille_a_confirmer) {
    s += ',';
    membre_texte(s, R"("feuilleAConfirmer":)", *c.feuille_a_confirmer);
  }
  // Zero is left out, so the round trip relies on a new Contenu starting this field at zero.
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
      // The elements have no names, so only the digits are appended; two pairings give
      // [["a",5],["b",9]].
      membre_nombre(s, "", c.appairages[i].second);
      s += ']';
    }
    s += ']';
  }
  s += '}';
  return s;
}

}  // namespace velto::coffre
