// The local scan of an offline pair and the file operations built on it.
#include "hors_connexion/local.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <vector>

#include <fmt/format.h>

#include "commun/fichiers.hpp"
#include "commun/texte.hpp"
#include "commun/textes_systeme.hpp"
#include "commun/utf8.hpp"
#include "socle/noms.hpp"

namespace velto::hors_connexion {
namespace {

std::string affiche(const fs::path& p) { return utf8_avec_remplacement(p.native()); }

}  // namespace

std::optional<std::vector<std::string>> entrees_du_dossier(int dossier) {
  // fdopendir takes over the descriptor it is given, so the stream gets a copy and the caller's
  // own stays open. Both share one read position, which an earlier listing may have left at the
  // end: hence the rewind before reading.
  int copie = ::fcntl(dossier, F_DUPFD_CLOEXEC, 0);
  if (copie < 0) return std::nullopt;
  DIR* d = ::fdopendir(copie);
  // A failed fdopendir leaves the copy ours to close.
  if (!d) {
    ::close(copie);
    return std::nullopt;
  }
  ::rewinddir(d);
  return lister_entrees(d);
}

namespace {

// An office lock file of the folder ("~$" and the end of the document's name),
// lower-cased only once a document of a fitting length asks for it.
struct Verrou {
  std::string nom;
  // The outer level is empty until the text is first asked for, the inner one when lower-casing
  // gave nothing; that failure is kept too and not tried again.
  std::optional<std::optional<std::string>> queue;  // lower-cased text after "~$"
  const std::optional<std::string>& queue_minuscule() {
    if (!queue) queue = minuscules_unicode(std::string_view(nom).substr(2));
    return *queue;
  }
};

class Ouvertures {
 public:
  explicit Ouvertures(const std::vector<std::string>& noms) {
    for (const auto& n : noms) {
      // A bare "~$" has no text after it, and an empty ending would match any document, hence the
      // minimum of 3 bytes.
      if (n.size() < 3 || !n.starts_with("~$")) continue;
      verrous_.push_back(Verrou{utf8_avec_remplacement(n), std::nullopt});
    }
  }
  bool ouvert(const std::string& nom) {
    std::optional<std::optional<std::string>> minuscule;
    for (auto& v : verrous_) {
      // The lock is as long as the document or at most 2 bytes longer. For "rapport.docx" (12
      // bytes), "~$pport.docx" (12) and "~$rapport.docx" (14) both go on to the comparison of
      // endings; a lock of 11 or 15 bytes is passed over.
      if (nom.size() + 2 < v.nom.size() || nom.size() > v.nom.size()) continue;
      if (!minuscule) minuscule = minuscules_unicode(nom);
      const auto& q = v.queue_minuscule();
      if (*minuscule && q && (*minuscule)->ends_with(*q)) return true;
    }
    return false;
  }
  bool vide() const { return verrous_.empty(); }

 private:
  std::vector<Verrou> verrous_;
};

// Shared by the whole recursion: one instant against which each file's age is judged, and the one
// inventory being filled.
struct Parcours {
  std::uint64_t maintenant;
  InventaireLocal& inventaire;
};

void parcourir_entrees(int dossier, const std::vector<std::string>& noms, const std::string& relatif,
                       std::size_t profondeur, Parcours& p);

void entrer(int parent, const std::string& brut, const std::string& relatif, std::size_t profondeur, Parcours& p) {
  // Recorded before the checks below, so a folder that is too deep or unreadable appears in
  // `dossiers` as well as in `bloques`.
  p.inventaire.dossiers.insert(relatif);
  if (profondeur > PROFONDEUR_MAX_LOCALE) {
    p.inventaire.bloques.insert(relatif);
    p.inventaire.trop_profonds.insert(relatif);
    return;
  }
  // Opened from the parent's descriptor and without following links: a folder swapped for a link
  // since its fstatat fails to open here and ends up blocked instead of leading the walk
  // elsewhere.
  Descripteur fd(::openat(parent, brut.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  auto noms = fd ? entrees_du_dossier(fd.get()) : std::nullopt;
  // Marking the folder as blocked tells it apart from one that is really empty.
  if (!noms) {
    p.inventaire.bloques.insert(relatif);
    return;
  }
  parcourir_entrees(fd.get(), *noms, relatif, profondeur, p);
}

// A file or folder of the folder being walked. Its key is its path, followed by
// "/" for a folder: the order of the keys is that of the paths below them.
struct Vu {
  std::string cle;
  // Points into the list of names given to parcourir_entrees, which must outlive this. The raw
  // bytes are needed to open the entry, since the readable name may have had bytes replaced.
  const std::string* brut;
  bool dossier = false;
  EntreeLocale fichier;
};

void parcourir_entrees(int dossier, const std::vector<std::string>& noms, const std::string& relatif,
                       std::size_t profondeur, Parcours& p) {
  // Built from the unfiltered names: noms_ignores drops whatever starts with "~", so the lock
  // files would be gone after the loop's filter.
  Ouvertures ouvertures(noms);
  std::vector<Vu> vus;
  vus.reserve(noms.size());
  for (const auto& brut : noms) {
    std::string nom = utf8_avec_remplacement(brut);
    if (noms_ignores(nom)) continue;
    std::string chemin = relatif.empty() ? nom : fmt::format("{}/{}", relatif, nom);
    struct stat st;
    if (::fstatat(dossier, brut.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      p.inventaire.bloques.insert(std::move(chemin));
      continue;
    }
    // The entry itself was examined, not a link's target, so links, sockets and devices match
    // neither branch and leave no trace in the inventory.
    if (S_ISDIR(st.st_mode)) {
      // With a folder "a" holding "x" beside a file "a.txt", the keys "a/" and "a.txt" sort the
      // file first, as "." comes before "/". That is also the order of "a.txt" and "a/x"; a plain
      // "a" would have put the folder first.
      chemin += '/';
      vus.push_back({std::move(chemin), &brut, true, {}});
    } else if (S_ISREG(st.st_mode)) {
      EntreeLocale e{std::uint64_t(st.st_size), en_millisecondes(st.st_mtim), false};
      // The first test also guards the unsigned subtraction, which would wrap for a file dated
      // after the scan. With the clock at 10 000, a file of 7 000 is stable and one of 7 001 is
      // not.
      e.stable = e.modifie <= p.maintenant && p.maintenant - e.modifie >= ANCIENNETE_STABLE_MS;
      if (!ouvertures.vide() && ouvertures.ouvert(nom)) p.inventaire.ouverts.insert(chemin);
      vus.push_back({std::move(chemin), &brut, false, e});
    }
  }
  // Walked in key order, the whole tree comes in path order: each file goes in
  // at the end of the inventory. Equal keys (names that were not valid UTF-8)
  // keep the folder's order, where the first one stays.
  std::stable_sort(vus.begin(), vus.end(), [](const Vu& a, const Vu& b) { return a.cle < b.cle; });
  for (auto& v : vus) {
    if (v.dossier) {
      // The "/" served only the sort; the inventory's paths carry none.
      v.cle.pop_back();
      entrer(dossier, *v.brut, v.cle, profondeur + 1, p);
    } else {
      p.inventaire.fichiers.emplace_hint(p.inventaire.fichiers.end(), std::move(v.cle), v.fichier);
    }
  }
}

}  // namespace

std::uint64_t en_millisecondes(const struct timespec& t) {
  // A negative count of seconds would become a huge number once unsigned.
  if (t.tv_sec < 0) return 0;
  return std::uint64_t(t.tv_sec) * 1000 + std::uint64_t(t.tv_nsec) / 1'000'000;
}

Resultat<InventaireLocal> scanner_local(const fs::path& racine, const Horloge& horloge) {
  // A clock set before 1970 counts as 0, and then no file can be old enough to be stable.
  const std::int64_t ms = horloge.maintenant_ms();
  const std::uint64_t maintenant = ms < 0 ? 0 : std::uint64_t(ms);
  struct stat st;
  if (::stat(racine.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
    return std::unexpected(fmt::format("Le dossier « {} » est introuvable sur ce {}.", affiche(racine), ETIQUETTE_PC));
  InventaireLocal inventaire;
  auto r = scanner_dossier(racine, "", 0, maintenant, inventaire);
  if (!r) return std::unexpected(r.error());
  return inventaire;
}

Resultat<void> scanner_dossier(const fs::path& dossier, const std::string& relatif, std::size_t profondeur,
                               std::uint64_t maintenant, InventaireLocal& inventaire) {
  // The same limit as in entrer, repeated because this function can be called directly at any
  // depth.
  if (profondeur > PROFONDEUR_MAX_LOCALE) {
    inventaire.bloques.insert(relatif);
    inventaire.trop_profonds.insert(relatif);
    return {};
  }
  // Only the root may be reached through a link.
  const int suivre = profondeur == 0 ? 0 : O_NOFOLLOW;
  Descripteur fd(::open(dossier.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | suivre));
  // errno is saved at once, before a later call can change it, for the message about the root.
  int erreur = fd ? 0 : errno;
  std::optional<std::vector<std::string>> noms;
  if (fd) {
    noms = entrees_du_dossier(fd.get());
    if (!noms) erreur = errno;
  }
  if (!noms) {
    if (profondeur == 0)
      return std::unexpected(fmt::format("Le dossier « {} » est illisible : {}", affiche(dossier), texte_systeme(erreur)));
    inventaire.bloques.insert(relatif);
    return {};
  }
  Parcours p{maintenant, inventaire};
  parcourir_entrees(fd.get(), *noms, relatif, profondeur, p);
  return {};
}

std::optional<EtatFichierLocal> stat_fichier_local(int dossier, const std::string& nom) {
  struct stat st;
  if (::fstatat(dossier, nom.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  return EtatFichierLocal{std::uint64_t(st.st_size), en_millisecondes(st.st_mtim)};
}

std::optional<EtatFichierLocal> stat_fichier_local(const fs::path& chemin) {
  return stat_fichier_local(AT_FDCWD, chemin.native());
}

std::optional<std::string> nom_sur_disque(int dossier, const std::string& nom) {
  // Only a single component is accepted; a "/" would make fstatat look in another folder than the
  // one listed.
  if (nom.empty() || nom == "." || nom == ".." || nom.find('/') != std::string::npos) return std::nullopt;
  struct stat st;
  // On a file system that ignores case this succeeds for "notes.txt" when the folder holds
  // "Notes.TXT"; the listing below then finds the spelling really stored.
  if (::fstatat(dossier, nom.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return std::nullopt;
  auto noms = entrees_du_dossier(dossier);
  if (!noms) return std::nullopt;
  for (const auto& n : *noms)
    if (n == nom) return nom;
  auto cherche = minuscules_unicode(nom);
  if (!cherche) return std::nullopt;
  std::optional<std::string> trouve;
  for (const auto& n : *noms)
    if (minuscules_unicode(n) == cherche) trouve = n;
  return trouve;
}

std::optional<std::string> nom_sur_disque(const fs::path& chemin) {
  const std::string nom = chemin.filename().native();
  if (nom.empty() || nom == "." || nom == "..") return std::nullopt;
  fs::path parent = chemin.parent_path();
  // A bare file name has an empty parent, which open would refuse; "." is the folder it stands in.
  if (parent.empty()) parent = ".";
  Descripteur fd(::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd) return std::nullopt;
  return nom_sur_disque(fd.get(), nom);
}

// An empty result equals no name, so an entry that is missing or cannot be examined gives false.
bool existe_exactement(int dossier, const std::string& nom) { return nom_sur_disque(dossier, nom) == nom; }

bool existe_exactement(const fs::path& chemin) { return nom_sur_disque(chemin) == chemin.filename().native(); }

std::expected<std::size_t, int> lire_plein(int fichier, std::span<char> tampon) {
  std::size_t lu = 0;
  while (lu < tampon.size()) {
    ssize_t n = ::read(fichier, tampon.data() + lu, tampon.size() - lu);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(errno);
    }
    // End of file: a count below the buffer's size is not an error, and callers must compare the
    // two.
    if (n == 0) break;
    lu += std::size_t(n);
  }
  return lu;
}

}  // namespace velto::hors_connexion
