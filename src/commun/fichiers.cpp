#include "commun/fichiers.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <fmt/format.h>

#include "commun/texte.hpp"
#include "commun/textes_systeme.hpp"
#include "commun/utf8.hpp"

namespace velto {
namespace {
std::string nom(const fs::path& p) { return utf8_avec_remplacement(p.native()); }
}  // namespace

std::expected<std::string, std::string> lire_fichier(const fs::path& chemin) {
  int fd = ::open(chemin.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(fmt::format("{} : {}", nom(chemin), texte_systeme(errno)));
  std::string r;
  char tampon[65536];
  for (;;) {
    ssize_t n = ::read(fd, tampon, sizeof tampon);
    if (n < 0) {
      if (errno == EINTR) continue;
      int e = errno;
      ::close(fd);
      return std::unexpected(fmt::format("{} : {}", nom(chemin), texte_systeme(e)));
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
    return std::unexpected(fmt::format("{} : {}", nom(dossier), texte_systeme(errno)));
  return {};
}

fs::path chemin_ecriture(const fs::path& chemin) {
  fs::path t = chemin;
  t += ".ecriture";
  return t;
}

int ecrire_et_synchroniser(int fd, std::string_view contenu) { return ecrire_et_synchroniser(fd, {contenu}); }

int ecrire_et_synchroniser(int fd, std::initializer_list<std::string_view> morceaux) {
  for (std::string_view contenu : morceaux) {
    std::size_t fait = 0;
    while (fait < contenu.size()) {
      ssize_t n = ::write(fd, contenu.data() + fait, contenu.size() - fait);
      if (n < 0) {
        if (errno == EINTR) continue;
        return errno;
      }
      fait += std::size_t(n);
    }
  }
  int rc;
  do rc = ::fsync(fd);
  while (rc != 0 && errno == EINTR);
  return rc == 0 ? 0 : errno;
}

int synchroniser_dossier(const fs::path& dossier) {
  int fd = ::open(dossier.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return errno;
  int rc;
  do rc = ::fsync(fd);
  while (rc != 0 && errno == EINTR);
  int e = rc == 0 ? 0 : errno;
  ::close(fd);
  return e;
}

std::expected<void, EchecEcritureEtat> ecrire_fichier_etat_par_etape(const fs::path& chemin, std::string_view contenu) {
  using E = EchecEcritureEtat::Etape;
  if (chemin.has_parent_path()) {
    auto r = creer_dossier_prive(chemin.parent_path());
    if (!r) return std::unexpected(EchecEcritureEtat{E::Dossier, r.error()});
  }
  fs::path tmp = chemin_ecriture(chemin);
  // Two writers of the same file (two threads, or the application and a host
  // process) share the one temporary name: each takes an exclusive lock on the
  // temporary file and makes sure, once it holds it, that the file it locked
  // is still the one under that name and not the previous writer's, renamed
  // into place meanwhile. The lock goes with the descriptor, after the rename.
  int fd = -1;
  for (;;) {
    fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return std::unexpected(EchecEcritureEtat{E::Ecriture, fmt::format("{} : {}", nom(chemin), texte_systeme(errno))});
    // A file system without locks (some network and user-space ones) is
    // written to as before, unguarded, rather than not at all.
    int rc;
    do rc = ::flock(fd, LOCK_EX);
    while (rc != 0 && errno == EINTR);
    struct stat ouvert, nomme;
    if (::fstat(fd, &ouvert) == 0 && ::lstat(tmp.c_str(), &nomme) == 0 && ouvert.st_dev == nomme.st_dev &&
        ouvert.st_ino == nomme.st_ino)
      break;
    ::close(fd);
  }
  // From here on the temporary file is removed before its descriptor (and so
  // the lock) is let go, so that a waiting writer never takes a dead file.
  auto echec = [&](E etape = E::Ecriture) {
    int e = errno;
    ::unlink(tmp.c_str());
    ::close(fd);
    return std::unexpected(EchecEcritureEtat{etape, fmt::format("{} : {}", nom(chemin), texte_systeme(e))});
  };
  if (::ftruncate(fd, 0) != 0) return echec();
  (void)::fchmod(fd, 0600);  // created 0600; this also narrows a leftover
  if (int e = ecrire_et_synchroniser(fd, contenu)) {
    errno = e;
    return echec();
  }
  // Renamed while still locked: the next writer's check then sees a new file.
  if (::rename(tmp.c_str(), chemin.c_str()) != 0) return echec(E::Renommage);
  ::close(fd);  // the content is on disk already (fsync)
  return {};
}

std::expected<void, std::string> ecrire_fichier_etat(const fs::path& chemin, std::string_view contenu) {
  auto r = ecrire_fichier_etat_par_etape(chemin, contenu);
  if (!r) return std::unexpected(std::move(r.error().texte));
  return {};
}

std::expected<std::vector<std::string>, int> lister_dossier(const fs::path& dossier, bool suivre_lien) {
  int fd = ::open(dossier.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | (suivre_lien ? 0 : O_NOFOLLOW));
  DIR* d = fd < 0 ? nullptr : ::fdopendir(fd);
  if (!d) {
    int e = errno;
    if (fd >= 0) ::close(fd);
    return std::unexpected(e);
  }
  return lister_entrees(d);
}

Descripteur::~Descripteur() {
  if (fd_ >= 0) ::close(fd_);
}

Descripteur& Descripteur::operator=(Descripteur&& autre) noexcept {
  if (this != &autre) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = autre.fd_;
    autre.fd_ = -1;
  }
  return *this;
}

std::vector<std::string> lister_entrees(DIR* listage) {
  std::vector<std::string> r;
  if (!listage) return r;
  for (;;) {
    dirent* e = ::readdir(listage);
    // readdir reports a failed entry only by ending: nothing more can be read.
    if (!e) break;
    std::string_view n = e->d_name;
    if (n == "." || n == "..") continue;
    r.emplace_back(n);
  }
  ::closedir(listage);
  return r;
}

bool est_dossier(const std::string& chemin) {
  struct stat st;
  return ::stat(chemin.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::vector<std::string> arguments_du_processus() {
  std::vector<std::string> r;
  auto texte = lire_fichier("/proc/self/cmdline");
  if (!texte) return r;
  // Each argument ends with a NUL: the piece after the last one is empty.
  for (auto a : decouper(*texte, '\0')) r.emplace_back(a);
  if (r.back().empty()) r.pop_back();
  return r;
}

}  // namespace velto
