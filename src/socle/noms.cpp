/*
 * Judges single file names, not paths, by string tests alone, without touching the disk.
 */
#include "socle/noms.hpp"

#include <array>

#include "commun/texte.hpp"

namespace velto {
bool noms_ignores(std::string_view nom) {
  if (nom.starts_with('.') || nom.starts_with('~')) return true;
  // Folding only ASCII case lets "Thumbs.DB" match "thumbs.db"; the view below points into this
  // string, which must outlive it.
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

bool nom_refuse(std::string_view nom, bool regles_windows) {
  if (nom.empty() || nom == "." || nom == ".." || nom.find('/') != std::string_view::npos ||
      nom.find('\0') != std::string_view::npos)
    return true;
  if (!regles_windows) return false;
  for (unsigned char c : nom)
    if (c < 0x20 || std::string_view("\"*:<>?\\|").find(char(c)) != std::string_view::npos) return true;
  if (nom.back() == ' ' || nom.back() == '.') return true;
  // Windows reserves a device name whatever follows the first dot: "nul .tar.gz" gives "nul ",
  // then "nul" without the space, and is refused as NUL.
  std::string_view tige = nom.substr(0, nom.find('.'));
  while (!tige.empty() && est_blanc_ascii(tige.back())) tige.remove_suffix(1);
  const std::string haut = majuscules_ascii(tige);
  if (haut == "CON" || haut == "PRN" || haut == "AUX" || haut == "NUL") return true;
  // "com1.txt" is refused, while "COM0" and the five-character "COM10" pass.
  return haut.size() == 4 && (haut.starts_with("COM") || haut.starts_with("LPT")) && haut[3] >= '1' && haut[3] <= '9';
}

std::string retirer_points_espaces_finaux(std::string_view nom) {
  // "a. ." becomes "a"; a name made only of dots and spaces becomes empty.
  std::size_t n = nom.size();
  while (n > 0 && (nom[n - 1] == '.' || nom[n - 1] == ' ')) --n;
  return std::string(nom.substr(0, n));
}

}  // namespace velto
