// Strict JSON: the one reader every record goes through, and the compact writer.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace velto {

// Objects keep their members in the order they were read or inserted, so that
// writers produce the member order their record defines.
using Json = nlohmann::ordered_json;

// Reads exactly one JSON value. White space around it is allowed; anything else
// after it (a NUL byte included), a duplicate key in any object at any depth,
// nesting deeper than 512 arrays and objects, half of a UTF-16 pair escaped on
// its own, or invalid UTF-8 is refused with a French text that says why.
std::expected<Json, std::string> lire_json(std::string_view texte);

// Why lire_json refused a text, for the readers that answer with their own words.
struct ErreurJson {
  std::string texte;                        // lire_json's error text
  std::optional<std::string> cle_en_double; // the key given twice
  bool trop_imbrique = false;               // nesting past the bound
  // When the value is an object: the member of the top level whose value nests
  // too deep (trop_imbrique) or holds half of a UTF-16 pair on its own.
  std::optional<std::string> membre_trop_imbrique;
};

// lire_json, with the cause of a refusal.
std::expected<Json, ErreurJson> lire_json_detaille(std::string_view texte);

// Reads one value as lire_json_detaille does, handing its events, in the
// text's order, to `lecteur` instead of building the value: for readers that
// fill their record as the text is read. The same texts are refused with the
// same ErreurJson; a handler of `lecteur` that answers false stops the reading
// with the text "JSON illisible".
std::expected<void, ErreurJson> lire_json_evenements(std::string_view texte, nlohmann::json_sax<Json>& lecteur);

// The next piece of a text that arrives in pieces (a request body read from its
// stream), valid until the next call; an empty piece at the end.
using MorceauSuivant = std::function<std::string_view()>;

// The same reading of a text given in pieces, without holding it whole: the
// same value or refusal as for the whole text, however it is cut. The pieces
// are asked for until the value's end, or the refusal's byte.
std::expected<Json, ErreurJson> lire_json_detaille(const MorceauSuivant& morceau);

// Compact text (no spaces, no line breaks), non-ASCII written as UTF-8; invalid
// UTF-8 inside strings is replaced by U+FFFD rather than failing.
std::string ecrire_json(const Json& valeur);

// The same, with the members of every object in ascending byte order of their
// names (for the formats that ask for it).
std::string ecrire_json_trie(const Json& valeur);

// Appends `texte` as a JSON string, quotes included, exactly as ecrire_json
// writes it: for writers of large records that build no Json tree.
void ajouter_texte_json(std::string& sortie, std::string_view texte);

// Typed reads of one value. Integers must be written as whole numbers (no
// fraction, no exponent) and lie in the type's range; a float, or a negative for
// an unsigned type, is refused.
std::expected<std::uint32_t, std::string> json_u32(const Json& v);
std::expected<std::uint64_t, std::string> json_u64(const Json& v);
std::expected<std::int32_t, std::string> json_i32(const Json& v);
std::expected<std::int64_t, std::string> json_i64(const Json& v);
std::expected<std::uint16_t, std::string> json_u16(const Json& v);
std::expected<bool, std::string> json_bool(const Json& v);
std::expected<std::string, std::string> json_texte(const Json& v);
// A text that may be null: nothing when `v` is nullptr (an absent member) or
// null, json_texte's refusal for anything else.
std::expected<std::optional<std::string>, std::string> json_texte_ou_null(const Json* v);

// The text, or null without one.
Json texte_ou_null(const std::optional<std::string>& t);

// Name of a value's kind, for error texts ("un texte", "un nombre entier"…).
std::string_view nature_json(const Json& v);

// Member of an object, or nullptr when absent (also when `objet` is no object).
const Json* membre(const Json& objet, std::string_view nom);

}  // namespace velto
