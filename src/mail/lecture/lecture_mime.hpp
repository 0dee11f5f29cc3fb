// The MIME reader of the mail client, on GMime, with the program's own rules
// where GMime's defaults differ: header text that is not valid in its charset
// (or in a charset nobody knows) is read as UTF-8 with U+FFFD in place of the
// bad bytes, never as Latin-1; dates before 1970 are refused; a mailbox without
// a display name has none (not an empty one).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "commun/erreurs.hpp"

typedef struct _GMimeObject GMimeObject;

namespace velto::mail {

// GMime's one-time set-up, for every user of the library.
void initialiser_gmime();

// One header field: its name as written and its raw value, unfolded, with the
// white space around it removed. Nothing is decoded.
struct Champ {
  std::string nom;
  std::string valeur;
};
using ChampsEntetes = std::vector<Champ>;

// Names compared ASCII case-insensitively.
std::optional<std::string> premiere_valeur(const ChampsEntetes& champs, std::string_view nom);
std::vector<std::string> toutes_valeurs(const ChampsEntetes& champs, std::string_view nom);
bool a_champ(const ChampsEntetes& champs, std::string_view nom);

// Reads a block of header fields (as a HEADER.FIELDS fetch gives it); a block
// that does not parse gives no field.
ChampsEntetes lire_bloc_entetes(std::string_view bloc);

// Unstructured header text: RFC 2047 encoded words decoded (white space between
// two adjacent words dropped), everything converted to UTF-8.
std::string decoder_texte_entete(std::string_view brut);

// The bytes converted from `jeu` to UTF-8, or nullopt when the charset is
// unknown. Bytes invalid in the charset become U+FFFD.
std::optional<std::string> convertir_en_utf8(std::string_view octets, std::string_view jeu);
// The same, with an unknown charset read as UTF-8 (lossy); no charset is UTF-8.
std::string texte_en_utf8(std::string_view octets, std::optional<std::string_view> jeu);

struct AdresseLue {
  std::optional<std::string> nom;
  std::string email;
};
// An RFC 5322 address list; groups give their members. Unparsable: empty.
std::vector<AdresseLue> lire_liste_adresses(std::string_view brut);

// An RFC 2822 date as Unix seconds; nullopt when unreadable or before 1970 as
// written (years 100 to 1969).
std::optional<std::int64_t> lire_date_entete(std::string_view brut);
// Unix seconds as RFC 3339 UTC with whole seconds and "Z".
std::string date_rfc3339(std::int64_t secondes);

// A Content-Type or Content-Disposition value, read by GMime.
struct ValeurParametree {
  std::string valeur;  // "type/subtype" lower-cased, or the disposition type as written
  std::vector<std::pair<std::string, std::string>> parametres;  // names as written, values decoded
  std::optional<std::string> parametre(std::string_view nom) const;  // ASCII case-insensitive
};
std::optional<ValeurParametree> lire_type_contenu(std::string_view brut);
std::optional<ValeurParametree> lire_disposition(std::string_view brut);

// One part of a parsed message (shares ownership of the parsed tree).
class PartieMime {
 public:
  PartieMime() = default;
  PartieMime(GMimeObject* objet, std::shared_ptr<void> proprietaire);

  // "type/subtype", lower-cased.
  std::string type_media() const;
  bool est_multipart() const;
  std::vector<PartieMime> enfants() const;
  ChampsEntetes champs() const;
  // The Content-Disposition, when the part has one.
  std::optional<ValeurParametree> disposition() const;
  std::optional<std::string> parametre_type(std::string_view nom) const;
  // Disposition "filename", else Content-Type "name".
  std::optional<std::string> nom_de_fichier() const;
  // The body decoded from its transfer encoding (no charset conversion);
  // an embedded message gives its whole bytes. nullopt when it cannot be had.
  std::optional<std::string> corps_decode() const;
  // The body decoded and converted from its charset to UTF-8 (an unknown
  // charset read as lossy UTF-8); nullopt when it cannot be decoded.
  std::optional<std::string> texte() const;

 private:
  GMimeObject* objet_ = nullptr;
  std::shared_ptr<void> proprietaire_;
};

struct MessageMime {
  PartieMime racine;
  ChampsEntetes champs;  // the top-level header fields
  std::shared_ptr<void> proprietaire;
};

// Parses a whole message (or one entity: header block, blank line, body).
// The error is the reader's description of the failure.
Resultat<MessageMime> analyser_mime(std::string_view octets);

}  // namespace velto::mail
