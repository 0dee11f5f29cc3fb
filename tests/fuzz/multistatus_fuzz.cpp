// Fuzzes the multistatus reader: any bytes give entries or the unreadable-answer
// text, and every href it gives is valid UTF-8 without a trailing "/"; whether
// an answer is readable does not depend on the properties asked for.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "commun/utf8.hpp"
#include "webdav/multistatus.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view texte(reinterpret_cast<const char*>(data), size);
  auto r = velto::webdav::lire_multistatus(texte);
  auto corbeille = velto::webdav::lire_reponses_multistatus(texte, {"href", "trashbin-original-location"});
  if (r.has_value() != corbeille.has_value() || (!r && r.error() != corbeille.error())) __builtin_trap();
  if (!r) {
    if (!r.error().starts_with("Réponse du Cloud illisible : ")) __builtin_trap();
    return 0;
  }
  if (r->size() != corbeille->size()) __builtin_trap();
  for (const auto& e : *r)
    if (!velto::utf8_valide(e.href) || e.href.ends_with('/')) __builtin_trap();
  return 0;
}
