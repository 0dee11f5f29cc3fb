// The reader of WebDAV multistatus answers and of the HTTP dates they carry.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "commun/erreurs.hpp"

namespace velto::webdav {

// One <response> as written: the text of each property asked for, by local
// name in document order (references resolved, ASCII blanks trimmed), and
// whether its <resourcetype> holds a <collection>.
struct ReponseMultistatus {
  std::vector<std::pair<std::string_view, std::string>> proprietes;
  bool collection = false;
  // The last text of that property, or none.
  const std::string* propriete(std::string_view nom) const;
};

// Reads the answer without a DTD or any entity it declares (only the five
// XML ones and numeric references are resolved); `noms` are the local names
// kept, which must outlive the result. "Réponse du Cloud illisible : {}".
Resultat<std::vector<ReponseMultistatus>> lire_reponses_multistatus(std::string_view octets,
                                                                    std::initializer_list<std::string_view> noms);

// A listing's entry: the href percent-decoded without trailing "/", the ETag
// without its quotes, the size (0 when unreadable), the date when readable.
struct EntreeMultistatus {
  std::optional<std::int64_t> modifie;
  std::string href;
  std::string etag;
  std::uint64_t taille = 0;
  bool dossier = false;
  bool operator==(const EntreeMultistatus&) const = default;
};

Resultat<std::vector<EntreeMultistatus>> lire_multistatus(std::string_view octets);

// An RFC 2822 date and time ("Sun, 06 Nov 1994 08:49:37 GMT") as Unix
// seconds, read without the locale; nothing when it is not one.
std::optional<std::int64_t> lire_date_http(std::string_view texte);

}  // namespace velto::webdav
