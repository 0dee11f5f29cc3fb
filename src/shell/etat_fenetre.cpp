/*
 * Keeps window geometry and flags in one JSON file, as an object with one member per window label.
 * Saving reads the whole file, replaces one entry and writes everything back; looking up reads it
 * again, with no copy held in memory. One mutex covers both paths within the process.
 */
#include "shell/etat_fenetre.hpp"

#include <mutex>

#include "commun/chemins.hpp"
#include "commun/fichiers.hpp"
#include "commun/json.hpp"

namespace velto::shell {

namespace fs = std::filesystem;

namespace {

// Held over the whole read, change and write, since two windows saving at once would otherwise
// each write back a file without the other's change. The direct read and write functions do not
// take it.
std::mutex verrou_etats;

// All eight members must be present, of the right type and in range, or the whole entry is
// dropped. A width of 0 is refused, while an x of -100000 is still accepted.
std::optional<EtatFenetre> lire_etat_fenetre(const Json& j) {
  if (!j.is_object()) return std::nullopt;
  EtatFenetre e;
  auto entier = [&](const char* nom, int& dest, int min, int max) {
    const Json* v = membre(j, nom);
    if (!v) return false;
    auto n = json_i32(*v);
    if (!n || *n < min || *n > max) return false;
    dest = *n;
    return true;
  };
  auto booleen = [&](const char* nom, bool& dest) {
    const Json* v = membre(j, nom);
    if (!v) return false;
    auto b = json_bool(*v);
    if (!b) return false;
    dest = *b;
    return true;
  };
  if (!entier("largeur", e.largeur, 1, 100000) || !entier("hauteur", e.hauteur, 1, 100000) ||
      !entier("x", e.x, -100000, 100000) || !entier("y", e.y, -100000, 100000) || !booleen("maximisee", e.maximisee) ||
      !booleen("visible", e.visible) || !booleen("decorations", e.decorations) ||
      !booleen("plein_ecran", e.plein_ecran))
    return std::nullopt;
  return e;
}

}  // namespace

Resultat<fs::path> chemin_etat_fenetres() {
  auto d = dossier_configuration();
  if (!d) return std::unexpected(d.error());
  return *d / ".window-state.json";
}

EtatsFenetres lire_etats_fenetres(const fs::path& fichier) {
  EtatsFenetres r;
  auto texte = lire_fichier(fichier);
  if (!texte) return r;
  auto j = lire_json(*texte);
  if (!j || !j->is_object()) return r;
  // An invalid entry is skipped and the others are kept. The next save writes back only what was
  // read, so the skipped entry then disappears from the file.
  for (const auto& [label, v] : j->items())
    if (auto e = lire_etat_fenetre(v)) r[label] = *e;
  return r;
}

Resultat<void> ecrire_etats_fenetres(const fs::path& fichier, const EtatsFenetres& etats) {
  Json j = Json::object();
  for (const auto& [label, e] : etats)
    j[label] = Json{{"largeur", e.largeur},   {"hauteur", e.hauteur},         {"x", e.x},
                    {"y", e.y},               {"maximisee", e.maximisee},     {"visible", e.visible},
                    {"decorations", e.decorations}, {"plein_ecran", e.plein_ecran}};
  return ecrire_fichier_etat(fichier, ecrire_json(j));
}

Resultat<void> enregistrer_etat_fenetre(const std::string& label, const EtatFenetre& etat) {
  auto chemin = chemin_etat_fenetres();
  if (!chemin) return std::unexpected(chemin.error());
  std::lock_guard l(verrou_etats);
  // A missing or unreadable file gives an empty map, so the first save creates the file with this
  // one window.
  auto etats = lire_etats_fenetres(*chemin);
  etats[label] = etat;
  return ecrire_etats_fenetres(*chemin, etats);
}

std::optional<EtatFenetre> etat_enregistre(const std::string& label) {
  auto chemin = chemin_etat_fenetres();
  if (!chemin) return std::nullopt;
  std::lock_guard l(verrou_etats);
  auto etats = lire_etats_fenetres(*chemin);
  auto it = etats.find(label);
  if (it == etats.end()) return std::nullopt;
  return it->second;
}

bool afficher_a_la_restauration(const std::string& label, const EtatFenetre& etat) {
  return label != "main" && etat.visible;
}

}  // namespace velto::shell
