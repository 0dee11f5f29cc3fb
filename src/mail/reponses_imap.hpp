// The IMAP response parser: values and responses as the server sends them.
// Kept apart from the client (and free of its dependencies) so that it can be
// fuzzed on its own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velto::mail::imap {

// ---------------------------------------------------------------- values

struct Valeur {
  enum class Nature { Atome, Chaine, Nil, Liste };
  Nature nature = Nature::Atome;
  std::string texte;             // atom or string bytes (strings unescaped / literal bytes)
  std::vector<Valeur> elements;  // list members

  bool est_atome(std::string_view a) const;  // atom equal to `a` ignoring ASCII case
  bool est_chaine_ou_atome() const { return nature == Nature::Atome || nature == Nature::Chaine; }
  // An atom made of decimal digits that fits in 32 (or 64) bits.
  std::optional<std::uint32_t> nombre() const;
  std::optional<std::uint64_t> nombre64() const;
  // Atom, quoted string or literal as text; NIL as nullopt; a list gives nullopt.
  std::optional<std::string> texte_ou_nil() const;
};

// ---------------------------------------------------------------- responses

struct Reponse {
  enum class Genre { NonEtiquetee, Etiquetee, Suite };
  Genre genre = Genre::NonEtiquetee;
  std::string etiquette;        // tagged: the tag
  std::optional<std::uint32_t> numero;  // "* 12 EXISTS": 12
  std::string nom;              // "OK", "NO", "BAD", "BYE", "PREAUTH", "LIST", "FETCH", "EXISTS"… as sent
  std::string texte;            // status responses and "+": the text after the word
  std::vector<Valeur> valeurs;  // other responses: the values after the name

  bool est(std::string_view n) const;  // name equal ignoring ASCII case
  bool est_statut() const;             // OK, NO, BAD, BYE, PREAUTH
};

// Outcome of parsing a buffer that may hold only part of a response.
struct Analyse {
  enum class Etat { Complete, Incomplete, Erreur };
  Etat etat = Etat::Incomplete;
  Reponse reponse;           // Complete
  std::size_t consomme = 0;  // Complete: bytes used
  std::size_t besoin = 0;    // Incomplete: at least this many more bytes (0: up to a line end)
  std::string erreur;        // Erreur: why the bytes are no IMAP response
};

// Parses the first response of `octets`. Atoms (with section brackets such as
// BODY[HEADER.FIELDS (FROM TO)]<0.10>), quoted strings, literals {n} and {n+}
// and binary ~{n}, NIL, nested lists; "*" untagged, "+" continuation, tagged.
Analyse analyser_reponse(std::string_view octets);

}  // namespace velto::mail::imap
