// An exclusive lock between processes on a lock file, held while its descriptor lives.
#pragma once

#include <chrono>
#include <expected>
#include <filesystem>
#include <string>

#include "commun/fichiers.hpp"
#include "commun/temps.hpp"

namespace velto {

// The pause between two tries while another open file holds the lock.
inline constexpr std::chrono::milliseconds PAS_VERROU_FICHIER{50};

// A lock taken by prendre_verrou_fichier. The descriptor is close-on-exec: a
// child process never keeps the lock, and a program that replaces itself
// (execve) finds it free. The lock goes with the descriptor, or with the
// process, however it ends.
class VerrouFichier {
 public:
  explicit VerrouFichier(Descripteur fd) : fd_(std::move(fd)) {}
  // False where the file system has no locks (flock answered ENOSYS,
  // EOPNOTSUPP or ENOLCK): nothing is held, and nothing keeps another
  // process out.
  bool tenu() const { return bool(fd_); }

 private:
  Descripteur fd_;
};

// Why the lock was not taken: another open file held it for the whole wait,
// or the lock file could not be opened or locked (`erreur`: the errno).
struct EchecVerrouFichier {
  enum class Genre { Occupe, Systeme } genre;
  int erreur = 0;
};

// Opens `chemin` (created 0600 when missing, never followed when it is a
// link; its folder must exist) and takes an exclusive flock on it, without
// blocking; while another open file holds it, tries again every
// PAS_VERROU_FICHIER of `horloge` until `attente` has passed. The file is
// never written, and never removed: removing it would let a later process lock
// a new file under the same name while this one still holds the old one.
std::expected<VerrouFichier, EchecVerrouFichier> prendre_verrou_fichier(
    const fs::path& chemin, std::chrono::milliseconds attente = {}, Horloge& horloge = horloge_systeme());

// One try at an exclusive flock on `fd`, without blocking (EINTR tried again):
// 0, or -1 with errno (ENOSYS while a SansFlockPourEssais lives).
int flock_exclusif(int fd);

// Tests: while one lives, flock answers ENOSYS, as on a file system without locks.
class SansFlockPourEssais {
 public:
  SansFlockPourEssais();
  ~SansFlockPourEssais();
  SansFlockPourEssais(const SansFlockPourEssais&) = delete;
  SansFlockPourEssais& operator=(const SansFlockPourEssais&) = delete;
};

}  // namespace velto
