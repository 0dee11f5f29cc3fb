// Operating-system information for the interface.
#pragma once

#include <string>
#include <string_view>

namespace velto::shell {

struct InfosSysteme {
  std::string architecture;           // "x86_64", "aarch64"…
  std::string extension_executables;  // "" here
  std::string famille;                // "unix"
  std::string langue;                 // BCP 47, e.g. "fr-FR"; "" when unknown
  std::string type;                   // "linux"
  std::string plateforme;             // "linux"
  std::string version;                // the distribution's version (as platform_info tells it)
};

InfosSysteme infos_systeme();

// The locale of the environment (LC_ALL, then LC_MESSAGES, then LANG) as a
// language tag: "fr_FR.UTF-8" gives "fr-FR"; "C" and "POSIX" give "".
std::string langue_depuis_locale(std::string_view locale);

}  // namespace velto::shell
