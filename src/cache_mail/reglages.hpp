// The settings of the mail copy and their file "reglages.json" in the folder
// "cache-mail": the reader that falls back on the defaults, and the writer.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "commun/erreurs.hpp"

namespace velto::cache_mail {

inline constexpr std::string_view NOM_REGLAGES = "reglages.json";

struct Reglages {
  std::uint32_t mois = 12;  // 1, 3, 6, 12, or 0 for every message
  bool actif = true;
  bool operator==(const Reglages&) const = default;
};

// The durations a setting may hold, in the order they are checked.
bool duree_acceptee(std::uint32_t mois);

// The file's text: one JSON object holding `actif` and `mois` once each
// (other keys ignored), `mois` an accepted duration; anything else gives the
// defaults.
Reglages lire_reglages(std::string_view texte);
// The file in `dossier`; a missing or unreadable file gives the defaults.
Reglages lire_fichier_reglages(const std::filesystem::path& dossier);

// The four lines of the file, without a final line feed.
std::string texte_reglages(const Reglages& r);
// Replaces the file in `dossier` as a whole (written beside it, then renamed);
// failure: "Réglages du cache : {}".
Resultat<void> enregistrer_reglages(const std::filesystem::path& dossier, const Reglages& r);

}  // namespace velto::cache_mail
