/*
 * Describes the Linux host to the interface from uname, the environment's locale variables and the
 * distribution's version, which is looked up on the first call and reused afterwards.
 */
#include "shell/systeme.hpp"

#include <sys/utsname.h>

#include <cstdlib>
#include <mutex>

#include <fmt/format.h>

#include "shell/plateforme.hpp"

namespace velto::shell {

std::string langue_depuis_locale(std::string_view locale) {
  auto fin = locale.find_first_of(".@");
  auto l = std::string(locale.substr(0, fin));
  if (l.empty() || l == "C" || l == "POSIX") return {};
  for (auto& c : l)
    if (c == '_') c = '-';
  return l;
}

InfosSysteme infos_systeme() {
  InfosSysteme i;
  struct utsname u {};
  if (::uname(&u) == 0) i.architecture = u.machine;
  i.famille = "unix";
  i.type = "linux";
  i.plateforme = "linux";
  for (const char* var : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* v = std::getenv(var);
    // An empty variable is passed over, but LC_ALL=C ends the search with an empty language even
    // when LANG names one.
    if (v && *v) {
      i.langue = langue_depuis_locale(v);
      break;
    }
  }
  static std::once_flag une_fois;
  static std::string version;
  std::call_once(une_fois, [] { version = version_distribution_du_systeme(); });
  i.version = version;
  return i;
}

}  // namespace velto::shell
