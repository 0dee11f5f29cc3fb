// Fuzzes the offline journal reader: whatever it accepts is written back and
// read again to the same journal.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "hors_connexion/journal.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view texte(reinterpret_cast<const char*>(data), size);
  constexpr std::string_view cle = "https://cloud.nuage.test|alice";
  auto j = velto::hors_connexion::lire_texte_journal(texte, cle);
  if (!j) return 0;
  auto relu = velto::hors_connexion::lire_texte_journal(velto::hors_connexion::ecrire_texte_journal(*j), cle);
  if (!relu || *relu != *j) __builtin_trap();
  return 0;
}
