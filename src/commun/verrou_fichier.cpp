// Taking an exclusive lock on a lock file, with a bounded wait for its holder to let go.
#include "commun/verrou_fichier.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

namespace velto {

namespace {

std::atomic<bool>& flock_absent() {
  static std::atomic<bool> a{false};
  return a;
}


// What flock answers on a file system that keeps no locks (ENOLCK: an NFS
// mount whose lock service is not there).
bool sans_verrous(int e) { return e == ENOSYS || e == EOPNOTSUPP || e == ENOLCK; }

}  // namespace

int flock_exclusif(int fd) {
  if (flock_absent().load()) {
    errno = ENOSYS;
    return -1;
  }
  int rc;
  do rc = ::flock(fd, LOCK_EX | LOCK_NB);
  while (rc != 0 && errno == EINTR);
  return rc;
}

SansFlockPourEssais::SansFlockPourEssais() { flock_absent() = true; }
SansFlockPourEssais::~SansFlockPourEssais() { flock_absent() = false; }

std::expected<VerrouFichier, EchecVerrouFichier> prendre_verrou_fichier(const fs::path& chemin,
                                                                         std::chrono::milliseconds attente,
                                                                         Horloge& horloge) {
  using G = EchecVerrouFichier::Genre;
  // Read-write: an NFS client grants an exclusive flock only on a file open
  // for writing.
  Descripteur fd(::open(chemin.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (!fd) return std::unexpected(EchecVerrouFichier{G::Systeme, errno});
  const auto echeance = horloge.monotone() + attente;
  for (;;) {
    if (flock_exclusif(fd.get()) == 0) return VerrouFichier(std::move(fd));
    const int e = errno;
    if (sans_verrous(e)) return VerrouFichier(Descripteur());
    if (e != EWOULDBLOCK) return std::unexpected(EchecVerrouFichier{G::Systeme, e});
    if (horloge.monotone() >= echeance) return std::unexpected(EchecVerrouFichier{G::Occupe, 0});
    horloge.pause(PAS_VERROU_FICHIER);
  }
}

}  // namespace velto
