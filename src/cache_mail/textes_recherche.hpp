// The search text of cached headers kept in memory beside the open copy: each
// header of a folder decoded and normalised once, then reused by every search
// of the folder while the database's content stays as it was read.
#pragma once

#include <cstddef>
#include <cstdint>
#include <list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cache_mail/base.hpp"
#include "commun/erreurs.hpp"
#include "mail/enregistrements_mail.hpp"

namespace velto::cache_mail {

struct Copie;

// How many folders keep their search text at once (the least recently searched
// one is dropped first).
inline constexpr std::size_t DOSSIERS_RECHERCHE_GARDES = 4;

// One cached header as a search reads it.
struct TexteEntete {
  std::uint32_t uid = 0;
  std::optional<std::int64_t> secondes;  // its date in Unix seconds, none when unreadable
  std::string texte;                     // subject, names and addresses, preview; normalised
};

// The headers of one folder that open, by increasing uid, and the uids of
// its rows that hold a body.
struct TextesDossier {
  std::vector<TexteEntete> entetes;
  std::vector<std::uint32_t> avec_corps;
  const TexteEntete* trouver(std::uint32_t uid) const;
};

// The prepared folders of one open copy, each with the database's version it
// was read at; a folder read at another version is read again.
class TextesRecherche {
 public:
  std::shared_ptr<const TextesDossier> garde(std::string_view cle_dossier, const VersionContenu& version);
  void garder(std::string_view cle_dossier, const VersionContenu& version,
              std::shared_ptr<const TextesDossier> textes);

 private:
  struct Entree {
    std::string cle;
    VersionContenu version;
    std::shared_ptr<const TextesDossier> textes;
  };
  std::list<Entree> entrees_;  // most recently used first
};

// What a search looks for the words in: subject, names and addresses of the
// sender and recipients, preview, normalised.
std::string texte_entete(const mail::MailHeaderDto& entete);
// The folder's search text, read from its rows once for the database's
// current version and kept in the copy; run under the slot.
Resultat<std::shared_ptr<const TextesDossier>> textes_dossier(Copie& copie, std::string_view cle_dossier);

}  // namespace velto::cache_mail
