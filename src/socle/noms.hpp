// Names of local files that the offline folders and the sending of chosen
// folders never list, synchronise or send.
#pragma once

#include <string>
#include <string_view>

namespace velto {

// True for hidden names, system files, partial downloads and the like.
bool noms_ignores(std::string_view nom);

// True when the name cannot name a file: empty, ".", "..", holding "/" or NUL;
// with `regles_windows` also the characters, endings and device stems Windows
// refuses.
bool nom_refuse(std::string_view nom, bool regles_windows);

// The name without its trailing run of "." and " " (other white space stays).
std::string retirer_points_espaces_finaux(std::string_view nom);

}  // namespace velto
