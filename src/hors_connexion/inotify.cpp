// The recursive inotify watcher: watches, their folders, and the events turned into changes.
#include "hors_connexion/inotify.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <utility>

namespace velto::hors_connexion {
namespace {

// Changes only: accesses are never asked for, so the reads of a pass cost
// this thread nothing.
constexpr std::uint32_t MASQUE_CHANGEMENTS = IN_CREATE | IN_DELETE | IN_MODIFY | IN_ATTRIB | IN_MOVED_FROM |
                                             IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF | IN_EXCL_UNLINK;

// An empty name stands for the folder itself, as in events about the watched folder. The root
// keeps a single slash: "/" and "a" give "/a".
std::string joindre(const std::string& dossier, std::string_view nom) {
  if (nom.empty()) return dossier;
  std::string r = dossier;
  if (r.empty() || r.back() != '/') r += '/';
  r += nom;
  return r;
}

// The closing slash keeps "/a/bc" from passing for something under "/a/b".
std::string prefixe_sous(const std::string& dossier) { return dossier.ends_with('/') ? dossier : dossier + '/'; }

bool entree_est_dossier(int parent, const dirent& e) {
  // Some file systems leave the type unknown, and only then is a stat needed. Either way a link to
  // a folder is not a folder, so the walk does not leave the tree or loop.
  if (e.d_type != DT_UNKNOWN) return e.d_type == DT_DIR;
  struct stat s{};
  return ::fstatat(parent, e.d_name, &s, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(s.st_mode);
}

}  // namespace

// The first matching test decides when several bits are set. Bits such as IN_ISDIR do not affect
// the result.
GenreChangement genre_du_masque(std::uint32_t m) {
  if (m & IN_CREATE) return GenreChangement::Creation;
  if (m & (IN_MODIFY | IN_ATTRIB)) return GenreChangement::Modification;
  if (m & (IN_MOVED_FROM | IN_MOVED_TO | IN_MOVE_SELF)) return GenreChangement::Renommage;
  if (m & (IN_DELETE | IN_DELETE_SELF)) return GenreChangement::Suppression;
  if (m & (IN_ACCESS | IN_OPEN | IN_CLOSE_WRITE | IN_CLOSE_NOWRITE)) return GenreChangement::Acces;
  return GenreChangement::Autre;
}

std::optional<VeilleInotify> VeilleInotify::creer() {
  // Non-blocking is required: lire_evenements reads until nothing is left, and would otherwise
  // hang on its last read.
  const int fd = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
  if (fd < 0) return std::nullopt;
  return VeilleInotify(Descripteur(fd));
}

bool VeilleInotify::veiller(const std::string& dossier, bool racine) {
  // A root may be reached through a symbolic link; a folder below it may not.
  const std::uint32_t masque = MASQUE_CHANGEMENTS | IN_ONLYDIR | (racine ? 0u : std::uint32_t(IN_DONT_FOLLOW));
  const int wd = ::inotify_add_watch(fd_.get(), dossier.c_str(), masque);
  if (wd < 0) return false;
  // The same folder reached under another name keeps one watch.
  if (auto i = chemins_.find(wd); i != chemins_.end() && i->second != dossier) dossiers_.erase(i->second);
  // The two maps mirror each other. If watch 3 was known as "/a" and comes back for "/b", "/a" has
  // just been dropped and 3 now pairs with "/b".
  chemins_[wd] = dossier;
  dossiers_[dossier] = wd;
  return true;
}

// Works in two modes. Without "trouves" it watches a whole root and stops at the first refused
// watch. With it, it explores a folder that has just appeared, collects each entry found and
// carries on past failures.
bool VeilleInotify::parcourir(const std::string& depart, bool racine, std::vector<std::string>* trouves) {
  bool complet = true;
  std::vector<std::string> a_voir{depart};
  while (!a_voir.empty()) {
    std::string dossier = std::move(a_voir.back());
    a_voir.pop_back();
    const bool est_racine = racine && dossier == depart;
    // The watch comes before the listing: an entry created in between is reported by an event,
    // listed, or both. The other order would leave a moment when it is missed.
    if (!veiller(dossier, est_racine)) {
      complet = false;
      if (trouves == nullptr) return false;  // a whole tree is asked for: it fails as one
      continue;
    }
    const int fd = ::open(dossier.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | (est_racine ? 0 : O_NOFOLLOW));
    if (fd < 0) continue;
    // On success the stream owns the descriptor and closedir closes it; only a failure needs the
    // separate close.
    DIR* listage = ::fdopendir(fd);
    if (listage == nullptr) {
      ::close(fd);
      continue;
    }
    while (const dirent* e = ::readdir(listage)) {
      const std::string_view nom = e->d_name;
      if (nom == "." || nom == "..") continue;
      std::string chemin = joindre(dossier, nom);
      if (entree_est_dossier(::dirfd(listage), *e)) a_voir.push_back(chemin);
      if (trouves != nullptr) trouves->push_back(std::move(chemin));
    }
    ::closedir(listage);
  }
  return complet;
}

bool VeilleInotify::ajouter(const std::string& racine) {
  if (!parcourir(racine, true, nullptr)) {
    // Takes off the watches set before the failure, so a refused root leaves none behind.
    oublier_sous(racine);
    return false;
  }
  racines_.insert(racine);
  return true;
}

void VeilleInotify::oublier_sous(const std::string& dossier) {
  auto retirer_veille = [&](std::map<std::string, int>::iterator i) {
    ::inotify_rm_watch(fd_.get(), i->second);
    chemins_.erase(i->second);
    return dossiers_.erase(i);
  };
  // The folder is handled apart from its descendants because they need not be neighbours in the
  // map: "/a/b-c" sorts between "/a/b" and "/a/b/x".
  if (auto i = dossiers_.find(dossier); i != dossiers_.end()) retirer_veille(i);
  const std::string prefixe = prefixe_sous(dossier);
  for (auto i = dossiers_.lower_bound(prefixe); i != dossiers_.end() && i->first.starts_with(prefixe);)
    i = retirer_veille(i);
}

void VeilleInotify::retirer(const std::string& racine) {
  oublier_sous(racine);
  racines_.erase(racine);
}

void VeilleInotify::lire_evenements(std::vector<Changement>& sortie) {
  alignas(inotify_event) char tampon[64 * 1024];
  bool debordement = false;
  for (;;) {
    const ssize_t n = ::read(fd_.get(), tampon, sizeof tampon);
    if (n <= 0) break;
    for (ssize_t pos = 0; pos < n;) {
      const auto* ev = reinterpret_cast<const inotify_event*>(tampon + pos);
      // Advanced before any "continue", by the header plus the name's padded length, so each turn
      // starts on the next event.
      pos += ssize_t(sizeof(inotify_event) + ev->len);
      if (ev->mask & IN_Q_OVERFLOW) {
        debordement = true;
        // A change without a path tells the caller that events were lost and that anything may
        // have changed.
        sortie.push_back(Changement{GenreChangement::Autre, {}});
        continue;
      }
      const auto w = chemins_.find(ev->wd);
      if (w == chemins_.end()) continue;  // a watch already taken off
      // A copy, since "retirer" below may erase the map entry while the path is still in use.
      const std::string dossier = w->second;
      // The kernel has already removed this watch, so only the maps and the root set are cleaned,
      // without inotify_rm_watch.
      if (ev->mask & IN_IGNORED) {  // the folder went: its watch is gone
        dossiers_.erase(dossier);
        chemins_.erase(w);
        racines_.erase(dossier);
        continue;
      }
      const std::string chemin = joindre(dossier, ev->len ? std::string_view(ev->name) : std::string_view());
      Changement c{genre_du_masque(ev->mask), {chemin}};
      // A watch follows the folder, not its path, so after a move the stored paths would be wrong.
      // For a folder below a root, the parent's IN_MOVED_FROM does this work.
      if ((ev->mask & IN_MOVE_SELF) && racines_.count(dossier)) retirer(dossier);  // a root moved away
      if (ev->mask & IN_ISDIR) {
        if (ev->mask & IN_MOVED_FROM) oublier_sous(chemin);
        // Entries may have been made before the new folder had its watch. After "a/b" is created
        // in one go, the event may name only "a"; the walk watches both and adds "a/b" to the same
        // change.
        if (ev->mask & (IN_CREATE | IN_MOVED_TO)) parcourir(chemin, false, &c.chemins);
      }
      sortie.push_back(std::move(c));
    }
  }
  // Folders made while events were lost get their watches now.
  if (debordement)
    for (const auto& r : std::set<std::string>(racines_)) parcourir(r, true, nullptr);
}

// An empty list means that time ran out or a signal interrupted the wait, and the caller may wait
// again; nullopt means that the wait itself failed.
std::optional<std::vector<Changement>> VeilleInotify::attendre(std::chrono::milliseconds duree) {
  pollfd p{fd_.get(), POLLIN, 0};
  // A negative timeout would make poll wait without limit, so -5 ms becomes 0 and returns at once.
  const int pret = ::poll(&p, 1, int(std::max<std::int64_t>(0, duree.count())));
  std::vector<Changement> sortie;
  if (pret < 0) {
    if (errno == EINTR) return sortie;
    return std::nullopt;
  }
  if (pret == 0) return sortie;
  if (p.revents & (POLLERR | POLLNVAL)) return std::nullopt;
  lire_evenements(sortie);
  return sortie;
}

}  // namespace velto::hors_connexion
