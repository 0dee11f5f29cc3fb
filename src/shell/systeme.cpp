#include "shell/systeme.hpp"

#include <sys/utsname.h>

#include <cstdlib>
#include <vector>

#include <fmt/format.h>

#include "commun/fichiers.hpp"

namespace velto::shell {

namespace {

std::string valeur_os_release(std::string_view texte, std::string_view cle) {
  std::size_t debut = 0;
  while (debut < texte.size()) {
    auto fin = texte.find('\n', debut);
    auto ligne = texte.substr(debut, fin == std::string_view::npos ? std::string_view::npos : fin - debut);
    if (ligne.size() > cle.size() && ligne.starts_with(cle) && ligne[cle.size()] == '=') {
      auto v = ligne.substr(cle.size() + 1);
      if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front())
        v = v.substr(1, v.size() - 2);
      return std::string(v);
    }
    if (fin == std::string_view::npos) break;
    debut = fin + 1;
  }
  return {};
}

}  // namespace

std::string langue_depuis_locale(std::string_view locale) {
  auto fin = locale.find_first_of(".@");
  auto l = std::string(locale.substr(0, fin));
  if (l.empty() || l == "C" || l == "POSIX") return {};
  for (auto& c : l)
    if (c == '_') c = '-';
  return l;
}

std::string version_depuis_os_release(std::string_view texte) {
  auto id = valeur_os_release(texte, "VERSION_ID");
  if (!id.empty()) {
    std::vector<unsigned long> n;
    std::size_t debut = 0;
    bool ok = true;
    while (ok && debut <= id.size()) {
      auto p = id.find('.', debut);
      auto morceau = id.substr(debut, p == std::string::npos ? std::string::npos : p - debut);
      ok = !morceau.empty() && morceau.size() <= 9 && morceau.find_first_not_of("0123456789") == std::string::npos;
      if (ok) n.push_back(std::stoul(morceau));
      if (p == std::string::npos) break;
      debut = p + 1;
    }
    if (ok && !n.empty() && n.size() <= 3) {
      n.resize(3, 0);
      return fmt::format("{}.{}.{}", n[0], n[1], n[2]);
    }
    return id;
  }
  if (valeur_os_release(texte, "BUILD_ID") == "rolling") return "Rolling Release";
  return "Unknown";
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
    if (v && *v) {
      i.langue = langue_depuis_locale(v);
      break;
    }
  }
  auto texte = lire_fichier("/etc/os-release");
  if (!texte) texte = lire_fichier("/usr/lib/os-release");
  i.version = texte ? version_depuis_os_release(*texte) : "Unknown";
  return i;
}

}  // namespace velto::shell
