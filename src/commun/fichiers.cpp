#include "commun/fichiers.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <fmt/format.h>

#include "commun/utf8.hpp"

namespace velto {
namespace {
std::string nom(const fs::path& p) { return utf8_avec_remplacement(p.native()); }
std::string erreur_systeme(int e) { return std::strerror(e); }
}  // namespace

std::expected<std::string, std::string> lire_fichier(const fs::path& chemin) {
  int fd = ::open(chemin.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(fmt::format("{} : {}", nom(chemin), erreur_systeme(errno)));
  std::string r;
  char tampon[65536];
  for (;;) {
    ssize_t n = ::read(fd, tampon, sizeof tampon);
    if (n < 0) {
      if (errno == EINTR) continue;
      int e = errno;
      ::close(fd);
      return std::unexpected(fmt::format("{} : {}", nom(chemin), erreur_systeme(e)));
    }
    if (n == 0) break;
    r.append(tampon, std::size_t(n));
  }
  ::close(fd);
  return r;
}

std::expected<void, std::string> creer_dossier_prive(const fs::path& dossier) {
  if (dossier.empty()) return {};
  struct stat st;
  if (::stat(dossier.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return {};
    return std::unexpected(fmt::format("{} : n’est pas un dossier", nom(dossier)));
  }
  if (dossier.has_parent_path() && dossier.parent_path() != dossier) {
    auto r = creer_dossier_prive(dossier.parent_path());
    if (!r) return r;
  }
  if (::mkdir(dossier.c_str(), 0700) != 0 && errno != EEXIST)
    return std::unexpected(fmt::format("{} : {}", nom(dossier), erreur_systeme(errno)));
  return {};
}

fs::path chemin_ecriture(const fs::path& chemin) {
  fs::path t = chemin;
  t += ".ecriture";
  return t;
}

std::expected<void, std::string> ecrire_fichier_etat(const fs::path& chemin, std::string_view contenu) {
  if (chemin.has_parent_path()) {
    auto r = creer_dossier_prive(chemin.parent_path());
    if (!r) return r;
  }
  fs::path tmp = chemin_ecriture(chemin);
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return std::unexpected(fmt::format("{} : {}", nom(tmp), erreur_systeme(errno)));
  ::fchmod(fd, 0600);
  std::size_t fait = 0;
  while (fait < contenu.size()) {
    ssize_t n = ::write(fd, contenu.data() + fait, contenu.size() - fait);
    if (n < 0) {
      if (errno == EINTR) continue;
      int e = errno;
      ::close(fd);
      ::unlink(tmp.c_str());
      return std::unexpected(fmt::format("{} : {}", nom(tmp), erreur_systeme(e)));
    }
    fait += std::size_t(n);
  }
  if (::fsync(fd) != 0) {
    int e = errno;
    ::close(fd);
    ::unlink(tmp.c_str());
    return std::unexpected(fmt::format("{} : {}", nom(tmp), erreur_systeme(e)));
  }
  if (::close(fd) != 0) {
    int e = errno;
    ::unlink(tmp.c_str());
    return std::unexpected(fmt::format("{} : {}", nom(tmp), erreur_systeme(e)));
  }
  if (::rename(tmp.c_str(), chemin.c_str()) != 0) {
    int e = errno;
    ::unlink(tmp.c_str());
    return std::unexpected(fmt::format("{} : {}", nom(chemin), erreur_systeme(e)));
  }
  return {};
}

}  // namespace velto
