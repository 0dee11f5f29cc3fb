// Small byte-level text helpers shared by the protocol and file-name code.
// ASCII only unless the name says otherwise: bytes outside A-Z / a-z are never
// changed, whatever the locale.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace velto {

// A-Z to a-z; every other byte as it is.
char minuscule_ascii(char c);
std::string minuscules_ascii(std::string_view s);

// a-z to A-Z; every other byte as it is.
std::string majuscules_ascii(std::string_view s);

// Same length and the same bytes once A-Z and a-z are folded together.
bool egal_sans_casse_ascii(std::string_view a, std::string_view b);

// Space, tab, LF, VT, FF, CR.
bool est_blanc_ascii(char c);
// ASCII letter or digit, whatever the locale (GTK switches to the user's).
bool est_alnum_ascii(char c);

// Holds CR, LF or NUL: never sent in a protocol line or a header.
bool contient_fin_de_ligne(std::string_view s);

// Without the est_blanc_ascii bytes at both ends.
std::string_view rogner_ascii(std::string_view s);

// Without any of `octets` at both ends.
std::string_view rogner_octets(std::string_view s, std::string_view octets);

// The pieces between the separators, empty ones included: n separators give
// n + 1 pieces ("" gives one empty piece).
std::vector<std::string_view> decouper(std::string_view s, char separateur);

// 0-15 for 0-9, a-f, A-F; -1 for any other byte.
int valeur_hex(char c);

// Every "%" followed by two hexadecimal digits becomes the byte they name; any
// other "%" stays as it is. The result is bytes, not checked as UTF-8.
std::string decoder_pourcents(std::string_view s);

// Unicode White_Space: U+0009-000D, U+0020, U+0085, U+00A0, U+1680,
// U+2000-200A, U+2028, U+2029, U+202F, U+205F, U+3000 (U+FEFF is not one).
bool est_blanc_unicode(char32_t c);

// Invisible characters, never kept in names: U+0000-001F, U+007F-009F,
// U+200B-200F, U+202A-202E, U+2066-2069, U+061C, U+FEFF.
bool est_invisible(char32_t c);
// Control characters: U+0000-001F and U+007F-009F.
bool est_controle(char32_t c);

// Without est_blanc_unicode characters at both ends. Only their well-formed,
// shortest UTF-8 forms count as blanks: ill-formed bytes stop the trimming.
std::string rogner_unicode(std::string_view s);
// The same as a view into `s`.
std::string_view rogner_unicode_vue(std::string_view s);
// The same done to `s` itself.
void rogner_unicode_en_place(std::string& s);
// The same at the end only.
std::string rogner_unicode_fin(std::string_view s);
// Runs of est_blanc_unicode characters become single blanks, none at the
// ends; with the result's length in scalar values.
std::pair<std::string, std::size_t> blancs_resserres(std::string_view s);
// rogner_unicode with another set of blank characters.
std::string rogner_unicode_selon(std::string_view s, bool (*blanc)(char32_t));

// The full Unicode lower-case mapping (one character may become several, as
// U+0130 gives "i" and U+0307), in ICU's root locale: the same result whatever
// the user's locale. Ill-formed UTF-8 becomes U+FFFD. None only when ICU fails.
std::optional<std::string> minuscules_unicode(std::string_view s);
// minuscules_unicode, or `s` as it is when ICU fails.
std::string minuscules_sinon_tel_quel(std::string_view s);

}  // namespace velto
