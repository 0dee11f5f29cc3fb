// Built-in rules about the names and types of files that come from outside:
// refused extensions, safe local names, extensions and the known types.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "socle/dialogues.hpp"

namespace velto::services {

struct TypeDeFichier {
  std::string_view libelle;
  std::vector<std::string_view> extensions;  // lower case, no dot; the first is preferred
  std::vector<std::string_view> types_mime;  // lower case, no parameters
};

const std::vector<TypeDeFichier>& types_de_fichier();
const std::vector<std::string_view>& extensions_refusees();
const std::vector<std::string_view>& noms_reserves();

inline constexpr std::size_t LONGUEUR_MAX_NOM = 120;
inline constexpr std::size_t LONGUEUR_MAX_EXTENSION = 16;
inline constexpr std::string_view NOM_DE_REPLI = "piece-jointe";

// (stem, extension with its dot); no extension when there is no dot or the only
// dot is the first character.
std::pair<std::string, std::string> separer_extension(std::string_view nom);

// The lower-cased extension when it is a refused one.
std::optional<std::string> est_extension_dangereuse(std::string_view nom);

// 1 to 10 ASCII letters and digits after the last dot, at least one letter;
// lower-cased, without the dot.
std::optional<std::string> extension_du_nom(std::string_view nom);

// The name with the preferred extension of its MIME type when it has none.
std::string completer_extension(std::string_view nom, std::optional<std::string_view> type_mime);

// A name that is safe to create in a local folder; never empty.
std::string nom_de_fichier_sur(std::string_view nom);

// Proposes the name in a save dialog and adds the one filter of its type.
socle::OptionsDialogue filtres_enregistrement(socle::OptionsDialogue options, std::string_view nom);

}  // namespace velto::services
