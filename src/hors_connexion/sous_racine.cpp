// Link-free walks from an offline pair's root and renames without replacing.
#include "hors_connexion/sous_racine.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>

#include "commun/texte.hpp"
#include "commun/utf8.hpp"
#include "services/type_de_fichier.hpp"

namespace velto::hors_connexion {
namespace {

std::mutex verrou_crochet;
// The function is built on first use, so it does not depend on the order in which static objects
// are initialised.
std::function<void(int, const std::string&)>& crochet() {
  static std::function<void(int, const std::string&)> c;
  return c;
}

// The hook is copied under the lock and called after its release, so it can replace itself without
// blocking.
void avant_renommage(int dossier, const std::string& nom) {
  std::function<void(int, const std::string&)> c;
  {
    std::lock_guard v(verrou_crochet);
    c = crochet();
  }
  if (c) c(dossier, nom);
}

// The folder `nom` of `parent`, never through a link.
std::expected<Descripteur, int> ouvrir_sous_dossier(int parent, const std::string& nom, bool creer) {
  // The first try opens the folder; if it is missing and may be created, it is made and the second
  // try opens it. EEXIST is accepted, since another process may have created it in between.
  for (int essai = 0; essai < 2; ++essai) {
    Descripteur fd(::openat(parent, nom.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (fd) return fd;
    int e = errno;
    // Opening a link with O_DIRECTORY and O_NOFOLLOW can fail with ENOTDIR, just as a plain file
    // does. The entry itself is examined so that a link is reported as ELOOP.
    if (e == ENOTDIR) {
      struct stat st;
      if (::fstatat(parent, nom.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode)) e = ELOOP;
    }
    if (e != ENOENT || !creer || essai > 0) return std::unexpected(e);
    if (::mkdirat(parent, nom.c_str(), 0777) != 0 && errno != EEXIST) return std::unexpected(errno);
  }
  return std::unexpected(ENOENT);
}

}  // namespace

std::string nom_borne(std::string_view avant, std::string_view nom, std::string_view apres) {
  auto [tronc, extension] = services::separer_extension(nom);
  const std::size_t fixe = avant.size() + apres.size();
  // An extension that does not fit beside the fixed parts is given up as such: the whole name
  // becomes the stem and is cut like one.
  if (fixe + extension.size() > NOM_OCTETS_MAX) {
    tronc = std::string(nom);
    extension.clear();
  }
  // Only the stem is shortened. With a limit of 20, "rapport-annuel.pdf" and " (2)" leave 20 - 4 -
  // 4 = 12 bytes, giving "rapport-annu (2).pdf". The test avoids an unsigned wrap when no room is
  // left.
  const std::size_t place = fixe + extension.size() < NOM_OCTETS_MAX ? NOM_OCTETS_MAX - fixe - extension.size() : 0;
  std::string r(avant);
  r += debut_utf8(tronc, place);
  r += apres;
  r += extension;
  return r;
}

// Segments "." and ".." are skipped, not resolved: "a/../b" gives "a" and "b".
std::vector<std::string_view> noms_du_chemin(std::string_view relatif) {
  std::vector<std::string_view> r;
  for (auto morceau : decouper(relatif, '/'))
    if (!morceau.empty() && morceau != "." && morceau != "..") r.push_back(morceau);
  return r;
}

std::expected<Descripteur, int> ouvrir_dossier_de_paire(const fs::path& racine, std::string_view relatif, bool creer) {
  // The root may itself be a link, and a missing root is not created; the link ban and creation
  // apply to the segments below it.
  Descripteur fd(::open(racine.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd) return std::unexpected(errno);
  for (auto nom : noms_du_chemin(relatif)) {
    auto sous = ouvrir_sous_dossier(fd.get(), std::string(nom), creer);
    if (!sous) return std::unexpected(sous.error());
    fd = std::move(*sous);
  }
  return fd;
}

std::expected<EmplacementLocal, int> ouvrir_emplacement(const fs::path& racine, std::string_view relatif, bool creer) {
  auto noms = noms_du_chemin(relatif);
  // The root has no parent within the pair, so it cannot be a location.
  if (noms.empty()) return std::unexpected(EINVAL);
  std::string parent;
  // "a/b/c.txt" gives the parent "a/b/" and the name "c.txt"; a lone name gives an empty parent.
  for (std::size_t i = 0; i + 1 < noms.size(); ++i) {
    parent += noms[i];
    parent += '/';
  }
  auto fd = ouvrir_dossier_de_paire(racine, parent, creer);
  if (!fd) return std::unexpected(fd.error());
  return EmplacementLocal{std::move(*fd), std::move(parent), std::string(noms.back())};
}

int renommer_sans_remplacer_par_repli(int de, const std::string& nom, int vers, const std::string& nouveau) {
  struct stat st;
  if (::fstatat(de, nom.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return errno;
  if (!S_ISDIR(st.st_mode)) {
    // linkat fails if the new name is taken, which renameat would silently replace. If the old
    // name then cannot be removed, the new one is withdrawn so the file does not keep two names.
    if (::linkat(de, nom.c_str(), vers, nouveau.c_str(), 0) == 0) {
      if (::unlinkat(de, nom.c_str(), 0) == 0) return 0;
      const int e = errno;
      ::unlinkat(vers, nouveau.c_str(), 0);
      return e;
    }
    if (errno != EPERM && errno != EOPNOTSUPP && errno != EXDEV) return errno;
  }
  // Reached by folders, which cannot be hard-linked, and where links are unsupported. A link at
  // the destination counts as occupying it.
  if (::fstatat(vers, nouveau.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) return EEXIST;
  if (errno != ENOENT) return errno;
  return ::renameat(de, nom.c_str(), vers, nouveau.c_str()) == 0 ? 0 : errno;
}

int renommer_sans_remplacer(int de, const std::string& nom, int vers, const std::string& nouveau) {
  avant_renommage(vers, nouveau);
  if (::renameat2(de, nom.c_str(), vers, nouveau.c_str(), RENAME_NOREPLACE) == 0) return 0;
  // These codes mean that the kernel or file system does not support the flag; others, such as
  // EEXIST, are final answers.
  if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) return errno;
  return renommer_sans_remplacer_par_repli(de, nom, vers, nouveau);
}

// An empty function removes the hook.
void crochet_avant_renommage_pour_essais(std::function<void(int dossier, const std::string& nom)> c) {
  std::lock_guard v(verrou_crochet);
  crochet() = std::move(c);
}

}  // namespace velto::hors_connexion
