// Fuzzes the multistatus reader: any bytes give entries or the unreadable-answer
// text, and every href it gives is valid UTF-8 without a trailing "/".
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "commun/utf8.hpp"
#include "hors_connexion/dav.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view texte(reinterpret_cast<const char*>(data), size);
  auto r = velto::hors_connexion::lire_multistatus(texte);
  if (!r) {
    if (!r.error().starts_with("Réponse du Cloud illisible : ")) __builtin_trap();
    return 0;
  }
  for (const auto& e : *r)
    if (!velto::utf8_valide(e.href) || e.href.ends_with('/')) __builtin_trap();
  return 0;
}
