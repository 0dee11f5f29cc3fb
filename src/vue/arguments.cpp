// The readers of the layer's operation arguments; each error names the key
// and the kind of value expected.
#include "vue/arguments.hpp"

#include <fmt/format.h>

namespace velto::vue {

namespace {

// Turns the JSON arguments of an operation into typed values or a readable error. The public
// readers each pair a converter with the French name of the kind they expect and hand both to
// lire, or to lire_facultatif when the value may be left out; lists of texts are checked element
// by element on their own.
template <typename T>
Resultat<T> lire(const Json& args, std::string_view cle, std::string_view nature,
                 std::expected<T, std::string> (*convertir)(const Json&)) {
  const Json* v = membre(args, cle);
  // A missing key gets an empty error only to share the path of a failed conversion; both give the
  // same message, such as "« id » est attendu (un texte).".
  auto r = v ? convertir(*v) : std::expected<T, std::string>(std::unexpected(std::string()));
  if (!r) return std::unexpected(fmt::format("« {} » est attendu ({}).", cle, nature));
  return *r;
}

template <typename T>
Resultat<std::optional<T>> lire_facultatif(const Json& args, std::string_view cle, std::string_view nature,
                                           std::expected<T, std::string> (*convertir)(const Json&)) {
  const Json* v = membre(args, cle);
  // Absence and null are settled before lire, which would report a missing key as an error.
  if (!v || v->is_null()) return std::optional<T>();
  auto r = lire<T>(args, cle, nature, convertir);
  if (!r) return std::unexpected(r.error());
  return std::optional<T>(*r);
}

}  // namespace

Resultat<std::uint64_t> argument_numero(const Json& args, std::string_view cle) {
  return lire<std::uint64_t>(args, cle, "un nombre entier positif", json_u64);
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

Resultat<std::vector<std::string>> argument_textes(const Json& arguments, std::string_view cle) {
  const Json* v = membre(arguments, cle);
  auto erreur = [cle] { return std::unexpected(fmt::format("« {} » est attendu (une liste de textes).", cle)); };
  if (!v || !v->is_array()) return erreur();
  std::vector<std::string> r;
  for (const auto& e : *v) {
    // One element of another kind refuses the whole list: ["a", 1] is an error, while [] gives an
    // empty vector.
    if (!e.is_string()) return erreur();
    r.push_back(e.get<std::string>());
  }
  return r;
}

}  // namespace velto::vue
