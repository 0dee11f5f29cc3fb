// Where the vault lives: its identity, its files, the account password it opens with, its lock.
#include "coffre/local/mod.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <thread>

#include <fmt/format.h>

#include "commun/chemins.hpp"
#include "commun/crypto.hpp"
#include "commun/fichiers.hpp"
#include "commun/textes_systeme.hpp"
#include "commun/verrou_fichier.hpp"
#include "services/copies.hpp"

namespace velto::coffre {

namespace {

// Allocated once and never deleted, so the mutex stays valid for threads that still lock it while
// static objects are being destroyed at exit.
std::mutex& VERROU_COFFRE() {
  static auto* m = new std::mutex;
  return *m;
}

// True once the budget's whole seconds have passed since `debut`.
bool budget_epuise(const AttenteVerrou& a, std::chrono::steady_clock::time_point debut) {
  // The cast truncates: 2999 ms counts as 2 s and allows another try, 3000 ms ends the wait.
  return std::chrono::duration_cast<std::chrono::seconds>(a.horloge.monotone() - debut) >= BUDGET_VERROU;
}

void patienter(const AttenteVerrou& a) {
  if (a.dormir)
    a.dormir(PAS_VERROU);
  else
    std::this_thread::sleep_for(PAS_VERROU);
}

}  // namespace

std::string erreur_coffre(int e) { return fmt::format("Coffre : {}", texte_systeme(e)); }

std::string nom_connecte(const StoredAccount& c) { return c.coffre_sous.empty() ? c.username : c.coffre_sous; }

// The server is not normalised, so two spellings of one server give two identities, hence two
// vault files.
std::string identite_coffre(const StoredAccount& c) { return c.server + "|" + nom_connecte(c); }

std::string id_coffre(const StoredAccount& c) { return hex_minuscule(sha256_octets(identite_coffre(c)).substr(0, 16)); }

Resultat<fs::path> chemin_fichier_coffre(const StoredAccount& c) {
  auto d = dossier_coffre();
  if (!d) return d;
  return *d / (id_coffre(c) + std::string(EXTENSION_COFFRE));
}

bool chemin_existe(const fs::path& chemin) {
  struct stat st;
  return ::stat(chemin.c_str(), &st) == 0;
}

void supprimer_fichier(const fs::path& chemin) {
  ::unlink(chemin.c_str());
  // Runs even when the unlink failed. rmdir removes only an empty directory, so a folder that
  // still holds other files survives.
  if (chemin.has_parent_path()) ::rmdir(chemin.parent_path().c_str());
}

Resultat<fs::path> chemin_feuille_pdf(const StoredAccount& c) {
  auto f = services::dossier_fichiers();
  if (!f) return f;
  return *f / NOM_DOSSIER_FEUILLES / id_coffre(c) / NOM_FEUILLE_PDF;
}

// The result has two levels: an outer error is passed on as it came, while a successful lookup
// with no account inside becomes the fixed text.
Resultat<comptes::ContexteCompte> mot_de_passe_compte(const StoredAccount& c, comptes::Lecture lecture) {
  auto basic = comptes::compte_correspondant(c.server, c.username, lecture);
  if (!basic) return std::unexpected(basic.error());
  if (!*basic) return std::unexpected(std::string(TEXTE_MOT_DE_PASSE_INTROUVABLE));
  return comptes::ContexteCompte{c, **basic, comptes::cle_trousseau_compte(c.server, c.username)};
}

// The source must give up its descriptor. Otherwise its destructor would close the same number and
// drop the file lock the new guard still relies on.
GardeCoffre::GardeCoffre(GardeCoffre&& autre) noexcept : mutex_(std::move(autre.mutex_)), fd_(autre.fd_) {
  autre.fd_ = -1;
}

GardeCoffre::~GardeCoffre() {
  if (fd_ >= 0) ::close(fd_);  // drops the file lock before the mutex goes
}

Resultat<GardeCoffre> verrou_coffre(const AttenteVerrou& attente) {
  auto dossier = dossier_coffre();
  if (!dossier) return std::unexpected(dossier.error());
  // Taken once, before the first try, because both loops share the budget: 2 s spent on the mutex
  // leave about 1 s for the file lock.
  const auto debut = attente.horloge.monotone();
  std::unique_lock<std::mutex> mutex(VERROU_COFFRE(), std::try_to_lock);
  while (!mutex.owns_lock()) {
    if (budget_epuise(attente, debut)) return std::unexpected(std::string(TEXTE_COFFRE_OCCUPE));
    patienter(attente);
    mutex.try_lock();
  }
  // From here every early return lets the mutex go with `mutex`.
  if (auto r = creer_dossier_prive(*dossier); !r) return std::unexpected("Coffre : " + r.error());
  // The lock sits on its own file because saving renames a new file over the vault, and a flock on
  // the vault would stay with the replaced one.
  fs::path chemin = *dossier / NOM_FICHIER_VERROU;
  // O_CLOEXEC matters for the lock too: a program started meanwhile would inherit the descriptor
  // and keep the flock alive after the guard closed its own. O_NOFOLLOW makes the open fail when
  // the last component is a symbolic link.
  int fd = ::open(chemin.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return std::unexpected(erreur_coffre(errno));
  for (;;) {
    if (flock_exclusif(fd) == 0) return GardeCoffre(std::move(mutex), fd);
    // Saved at once, since the close calls below may overwrite errno.
    int e = errno;
    if (e == ENOSYS || e == EOPNOTSUPP) {
      ::close(fd);
      // With -1 the guard closes nothing and excludes only the other threads of this process.
      return GardeCoffre(std::move(mutex), -1);
    }
    // Only EWOULDBLOCK, meaning someone else holds the lock, leads to another try. The descriptor
    // is a plain int until a guard takes it, so each failing exit closes it by hand.
    if (e != EWOULDBLOCK) {
      ::close(fd);
      return std::unexpected(erreur_coffre(e));
    }
    if (budget_epuise(attente, debut)) {
      ::close(fd);
      return std::unexpected(std::string(TEXTE_COFFRE_OCCUPE));
    }
    patienter(attente);
  }
}

}  // namespace velto::coffre
