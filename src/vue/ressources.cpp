// The table of native resources handed to the page.
#include "vue/ressources.hpp"

#include <fmt/format.h>

namespace velto::vue {

Ressources& ressources() {
  static auto* r = new Ressources();
  return *r;
}

Resultat<void> Ressources::liberer(std::uint64_t rid) {
  if (table_.erase(rid) == 0) return std::unexpected(fmt::format("La ressource {} n’existe pas.", rid));
  return {};
}

void Ressources::vider() {
  // Released outside the table: a destructor may come back to it.
  auto ancienne = std::move(table_);
  table_.clear();
}

Resultat<std::shared_ptr<void>> Ressources::chercher(const Json& args, std::string_view cle, std::type_index type,
                                                     std::string_view genre) const {
  auto rid = argument_numero(args, cle);
  if (!rid) return std::unexpected(rid.error());
  auto it = table_.find(*rid);
  if (it == table_.end()) return std::unexpected(fmt::format("La ressource {} n’existe pas.", *rid));
  if (it->second.first != type) return std::unexpected(fmt::format("La ressource {} n’est pas {}.", *rid, genre));
  return it->second.second;
}

}  // namespace velto::vue
