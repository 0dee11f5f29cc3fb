// Folders of an offline pair reached from its root one name at a time without
// ever going through a link, and the renames that never replace a file.
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "commun/fichiers.hpp"

namespace velto::hors_connexion {

namespace fs = std::filesystem;

// The longest name a Linux file system takes, in bytes.
inline constexpr std::size_t NOM_OCTETS_MAX = 255;

// `avant`, the name with `apres` put before its extension (from its last "."
// unless that is its first character), held to NOM_OCTETS_MAX bytes by
// shortening the stem at a UTF-8 boundary; the extension is cut only when
// nothing else is left to cut.
std::string nom_borne(std::string_view avant, std::string_view nom, std::string_view apres);

// The plain names of a relative path split on "/": empty components, "." and ".."
// are dropped.
std::vector<std::string_view> noms_du_chemin(std::string_view relatif);

// The folder of the relative path under `racine` (the root itself may be a
// link), open for reading; every component must be a folder that is not a link
// (ELOOP when one is). With `creer`, missing components are made, 0777 before the
// umask. The errno otherwise.
std::expected<Descripteur, int> ouvrir_dossier_de_paire(const fs::path& racine, std::string_view relatif, bool creer);

// A relative path's parent folder opened as above, and its last name.
struct EmplacementLocal {
  Descripteur dossier;
  std::string parent;  // the folder's relative path, "" or ending with "/"
  std::string nom;
};
std::expected<EmplacementLocal, int> ouvrir_emplacement(const fs::path& racine, std::string_view relatif, bool creer);

// Renames the entry `nom` of `de` to `nouveau` in `vers` only when nothing is
// there: 0, EEXIST when the name is taken, or the errno. Where the file system
// refuses to be asked, renamer_sans_remplacer_par_repli does the work.
int renommer_sans_remplacer(int de, const std::string& nom, int vers, const std::string& nouveau);
// Files: a second link, then the first one removed; folders (and files that
// cannot be linked): a check just before the rename.
int renommer_sans_remplacer_par_repli(int de, const std::string& nom, int vers, const std::string& nouveau);

// Tests put here what happens between the choice of a name and the rename
// onto it; an empty function removes it.
void crochet_avant_renommage_pour_essais(std::function<void(int dossier, const std::string& nom)> crochet);

}  // namespace velto::hors_connexion
