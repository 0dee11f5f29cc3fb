/*
 * Judges by name alone which entries the offline folders leave out, ignoring ASCII case, and trims
 * the end of names meant for local folders.
 */
#include "hors_connexion/noms.hpp"

#include <array>

#include "commun/texte.hpp"

namespace velto::hors_connexion {
bool noms_ignores(std::string_view nom) {
  if (nom.starts_with('.') || nom.starts_with('~')) return true;
  const std::string bas = minuscules_ascii(nom);
  std::string_view b = bas;
  if (b.starts_with("feuille de secours veltosuite")) return true;
  static constexpr std::array<std::string_view, 7> exacts = {
      "icon\r", ".ds_store", "thumbs.db", "desktop.ini", "node_modules", "$recycle.bin", "system volume information"};
  for (auto e : exacts)
    if (b == e) return true;
  for (std::string_view fin : {".tmp", ".crdownload", ".part"})
    if (b.ends_with(fin)) return true;
  return false;
}

// "Devis. ." gives "Devis"; a name made only of dots and spaces gives an empty text, which callers
// must handle.
std::string retirer_points_espaces_finaux(std::string_view nom) {
  std::size_t n = nom.size();
  while (n > 0 && (nom[n - 1] == '.' || nom[n - 1] == ' ')) --n;
  return std::string(nom.substr(0, n));
}

}  // namespace velto::hors_connexion
