// Fuzzes the strict JSON reader: whatever it accepts is written back and read
// again to the same value, and the sorted writing is stable.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "commun/json.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view texte(reinterpret_cast<const char*>(data), size);
  auto valeur = velto::lire_json(texte);
  if (!valeur) return 0;
  auto ecrit = velto::ecrire_json(*valeur);
  auto relu = velto::lire_json(ecrit);
  if (!relu || *relu != *valeur) __builtin_trap();
  auto trie = velto::ecrire_json_trie(*valeur);
  auto relu_trie = velto::lire_json(trie);
  if (!relu_trie || velto::ecrire_json_trie(*relu_trie) != trie) __builtin_trap();
  return 0;
}
