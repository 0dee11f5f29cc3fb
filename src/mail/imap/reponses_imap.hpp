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

// ---------------------------------------------------------------- framing

// Bytes of one line outside literals (from a response's start or a literal's
// end to the next line end) the reader accepts.
inline constexpr std::size_t ligne_max = std::size_t(8) << 20;
// Bytes one literal may announce.
inline constexpr std::uint64_t litteral_max = std::uint64_t(1) << 30;

// Where the response at the start of a buffer ends, found without building it:
// its lines and the literals announced at their ends. Each call goes on from
// where the last one stopped, so a response is walked once however its bytes
// arrive; `analyser_reponse` then reads it once it is all there.
class Delimiteur {
 public:
  // `octets` starts at the response and holds at least the bytes of the last
  // call. Complete: `consomme` bytes hold the response (or the bytes up to the
  // line end where `analyser_reponse` finds what is wrong); Incomplete:
  // `besoin` as for `analyser_reponse`; Erreur: a line past `ligne_max`.
  Analyse avancer(std::string_view octets);

 private:
  void noter(char c);

  std::size_t p_ = 0;         // bytes walked
  std::size_t ligne_ = 0;     // start of the current line
  std::uint64_t litteral_ = 0;  // literal bytes still to pass over
  bool premiere_ = true;      // the first line end is still to come
  bool guillemets_ = false, echappe_ = false, retour_ = false, faute_ = false;
  std::size_t crochets_ = 0, parentheses_ = 0;
};

}  // namespace velto::mail::imap
