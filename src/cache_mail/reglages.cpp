// The settings of the mail copy and their file.
#include "cache_mail/reglages.hpp"

#include <fmt/format.h>

#include "commun/fichiers.hpp"
#include "commun/json.hpp"

namespace velto::cache_mail {

// Reads the settings from JSON text and writes them back in the same two keys, the file functions
// going through the text ones. The defaults replace the settings as a whole: a wrong type or a
// refused duration in one key drops the other key's value too. The duration is checked on reading,
// against the list here.
bool duree_acceptee(std::uint32_t mois) {
  for (std::uint32_t m : {1u, 3u, 6u, 12u, 0u})
    if (mois == m) return true;
  return false;
}

Reglages lire_reglages(std::string_view texte) {
  // The strict reader refuses a key given twice.
  auto j = lire_json(texte);
  if (!j || !j->is_object()) return {};
  const Json* actif = membre(*j, "actif");
  const Json* mois = membre(*j, "mois");
  if (!actif || !mois) return {};
  auto a = json_bool(*actif);
  auto m = json_u32(*mois);
  // A text with `mois` at 2 and `actif` at false thus reads as 12 and true.
  if (!a || !m || !duree_acceptee(*m)) return {};
  return {*m, *a};
}

Reglages lire_fichier_reglages(const std::filesystem::path& dossier) {
  auto texte = lire_fichier(dossier / NOM_REGLAGES);
  if (!texte) return {};
  return lire_reglages(*texte);
}

std::string texte_reglages(const Reglages& r) {
  return fmt::format("{{\n  \"actif\": {},\n  \"mois\": {}\n}}", r.actif ? "true" : "false", r.mois);
}

Resultat<void> enregistrer_reglages(const std::filesystem::path& dossier, const Reglages& r) {
  if (auto e = ecrire_fichier_etat(dossier / NOM_REGLAGES, texte_reglages(r)); !e)
    return std::unexpected(fmt::format("Réglages du cache : {}", e.error()));
  return {};
}

}  // namespace velto::cache_mail
