// The table of native resources handed to the page, and the argument readers.
#include "vue/ressources.hpp"

#include <fmt/format.h>

namespace velto::vue {

// Keeps native objects under numbers the page can send back, and turns the JSON arguments of a
// command into typed values or a French error text. A lookup goes from `obtenir` to `chercher`,
// which reads the number with `argument_rid`, finds the entry and compares its type. The
// `argument_` readers share two templates, `lire` for required values and `lire_facultatif` for
// optional ones, and differ only in converter and wording. The table is allocated once and not
// destroyed at process exit, so its objects are released by `liberer` or `vider`, not by static
// destruction.
Ressources& ressources() {
  static auto* r = new Ressources();
  return *r;
}

// Drops only the table's share of the object: one still held through another `shared_ptr` lives
// on, though its number no longer finds it. Releasing the same number twice gives the error the
// second time.
Resultat<void> Ressources::liberer(std::uint64_t rid) {
  if (table_.erase(rid) == 0) return std::unexpected(fmt::format("La ressource {} n’existe pas.", rid));
  return {};
}

// `prochain_` is left as it is, so a number the page kept from before the emptying gives an error
// instead of reaching a newer object.
void Ressources::vider() {
  // Released outside the table: a destructor may come back to it.
  auto ancienne = std::move(table_);
  // A moved-from map is valid but its content is unspecified, so it is cleared explicitly. This
  // comes before `ancienne` dies at the end of the function, so whatever a destructor adds to the
  // table is kept.
  table_.clear();
}

// The stored pointer is a `shared_ptr<void>`, so this type comparison is what makes the
// `static_pointer_cast` in `obtenir` valid. The match is exact: an object added under a derived
// type is not found under its base.
Resultat<std::shared_ptr<void>> Ressources::chercher(const Json& args, std::string_view cle, std::type_index type,
                                                     std::string_view genre) const {
  auto rid = argument_rid(args, cle);
  if (!rid) return std::unexpected(rid.error());
  auto it = table_.find(*rid);
  if (it == table_.end()) return std::unexpected(fmt::format("La ressource {} n’existe pas.", *rid));
  if (it->second.first != type) return std::unexpected(fmt::format("La ressource {} n’est pas {}.", *rid, genre));
  return it->second.second;
}

namespace {

// A missing member and one the converter refuses give the same message, since the inner error is
// dropped. With `cle` "rid" and `nature` "un nombre entier", both read "« rid » est attendu (un
// nombre entier)."
template <typename T>
Resultat<T> lire(const Json& args, std::string_view cle, std::string_view nature,
                 std::expected<T, std::string> (*convertir)(const Json&)) {
  const Json* v = membre(args, cle);
  auto r = v ? convertir(*v) : std::expected<T, std::string>(std::unexpected(std::string()));
  if (!r) return std::unexpected(fmt::format("« {} » est attendu ({}).", cle, nature));
  return *r;
}

template <typename T>
Resultat<std::optional<T>> lire_facultatif(const Json& args, std::string_view cle, std::string_view nature,
                                           std::expected<T, std::string> (*convertir)(const Json&)) {
  const Json* v = membre(args, cle);
  // Null has to be caught before `lire`, which would hand it to the converter like any other
  // value. A value of the wrong kind still goes through `lire`, and so gets the same message as a
  // required argument.
  if (!v || v->is_null()) return std::optional<T>();
  auto r = lire<T>(args, cle, nature, convertir);
  if (!r) return std::unexpected(r.error());
  return std::optional<T>(*r);
}

}  // namespace

Resultat<std::uint64_t> argument_rid(const Json& args, std::string_view cle) {
  return lire<std::uint64_t>(args, cle, "un nombre entier", json_u64);
}
Resultat<std::string> argument_texte(const Json& args, std::string_view cle) {
  return lire<std::string>(args, cle, "un texte", json_texte);
}
Resultat<bool> argument_booleen(const Json& args, std::string_view cle) {
  return lire<bool>(args, cle, "un booléen", json_bool);
}
Resultat<std::int32_t> argument_entier(const Json& args, std::string_view cle) {
  return lire<std::int32_t>(args, cle, "un nombre entier", json_i32);
}
Resultat<std::optional<std::string>> argument_texte_facultatif(const Json& args, std::string_view cle) {
  return lire_facultatif<std::string>(args, cle, "un texte", json_texte);
}
Resultat<std::optional<bool>> argument_booleen_facultatif(const Json& args, std::string_view cle) {
  return lire_facultatif<bool>(args, cle, "un booléen", json_bool);
}

}  // namespace velto::vue
