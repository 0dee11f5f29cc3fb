// Letter case, comparison, conflict copy and the final rename of a download.
#include "hors_connexion/ecriture.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <span>

#include <fmt/format.h>

#include "commun/fichiers.hpp"
#include "commun/tampon_aligne.hpp"
#include "commun/textes_systeme.hpp"
#include "hors_connexion/corbeille.hpp"
#include "hors_connexion/sous_racine.hpp"

namespace velto::hors_connexion {
namespace {

std::string ecriture_impossible(int e) {
  return fmt::format("Écriture impossible sur le {} : {}", ETIQUETTE_PC, texte_systeme(e));
}

struct Comparaison {
  bool identiques = false;
  EtatFichierLocal local;
};

std::expected<Comparaison, int> comparer(int dossier, const std::string& temporaire, const std::string& nom) {
  // O_NOFOLLOW makes a symbolic link fail instead of comparing its target, and O_NONBLOCK keeps
  // the opening of a named pipe from hanging.
  const int options = O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
  Descripteur recu(::openat(dossier, temporaire.c_str(), options));
  if (!recu) return std::unexpected(errno);
  Descripteur local(::openat(dossier, nom.c_str(), options));
  if (!local) return std::unexpected(errno);
  struct stat sr, sl;
  if (::fstat(recu.get(), &sr) != 0 || ::fstat(local.get(), &sl) != 0) return std::unexpected(errno);
  // Only regular files have content to compare. A folder at the target gives EISDIR, anything else
  // EEXIST, and the caller reports either as a failed write.
  if (!S_ISREG(sl.st_mode)) return std::unexpected(S_ISDIR(sl.st_mode) ? EISDIR : EEXIST);
  // The state is read from the open descriptor before the content, so a change made during the
  // comparison still shows as a difference from it later.
  Comparaison c{false, EtatFichierLocal{std::uint64_t(sl.st_size), en_millisecondes(sl.st_mtim)}};
  if (sr.st_size != sl.st_size) return c;
  ::posix_fadvise(recu.get(), 0, 0, POSIX_FADV_SEQUENTIAL);
  ::posix_fadvise(local.get(), 0, 0, POSIX_FADV_SEQUENTIAL);
  // One block for both files, never initialised (every byte compared was
  // read), from a page boundary as the cached pages the kernel copies.
  TamponAligne tampon(2 * BLOC_COMPARAISON);
  const std::span<char> a(tampon.data(), BLOC_COMPARAISON), b(tampon.data() + BLOC_COMPARAISON, BLOC_COMPARAISON);
  for (;;) {
    auto na = lire_plein(recu.get(), a);
    if (!na) return std::unexpected(na.error());
    auto nb = lire_plein(local.get(), b);
    if (!nb) return std::unexpected(nb.error());
    // Differing lengths are tested first, so memcmp covers only bytes present in both blocks. Two
    // files of 600 KiB compare as 256, 256 and 88 KiB, then two empty reads end the loop.
    if (*na != *nb || std::memcmp(a.data(), b.data(), *na) != 0) return c;
    if (*na == 0) break;
  }
  c.identiques = true;
  return c;
}

// Renames the local file to its first free conflict name and gives that name.
std::expected<std::string, int> mettre_de_cote(int dossier, const std::string& nom, std::string_view horodatage) {
  struct stat st;
  for (unsigned n = 1; n <= COMPTEUR_NOMS_MAX; ++n) {
    std::string essai = nom_de_conflit(nom, horodatage, n);
    // This look only skips names already taken. The rename that refuses to replace is the real
    // guard: if the name gets taken in between, it gives EEXIST and the next counter is tried.
    if (::fstatat(dossier, essai.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) continue;
    const int e = renommer_sans_remplacer(dossier, nom, dossier, essai);
    if (e == 0) return essai;
    if (e != EEXIST) return std::unexpected(e);
  }
  // Every counter up to the limit was taken; the local file still has its own name.
  return std::unexpected(EEXIST);
}

// Gives the local entry the target's letter case when the folder holds it
// under another one (a case-insensitive file system).
int accorder_casse(int dossier, const std::string& nom) {
  struct stat st;
  // With no entry to be found there is no case to correct, which is not an error.
  if (::fstatat(dossier, nom.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return 0;
  auto sur_disque = nom_sur_disque(dossier, nom);
  // When a case-insensitive folder holds "photo.jpg" and the target is "Photo.jpg", the lookup
  // succeeds but the names differ, so the entry is renamed. Where case matters, a found entry
  // already has the right name.
  if (!sur_disque || *sur_disque == nom) return 0;
  return ::renameat(dossier, sur_disque->c_str(), dossier, nom.c_str()) == 0 ? 0 : errno;
}

}  // namespace

// The marker opens the parenthesis that is closed here: for a stamp H, n = 1 gives " (conflit PC
// H)" and n = 2 gives " (conflit PC H 2)".
std::string nom_de_conflit(std::string_view nom, std::string_view horodatage, unsigned n) {
  std::string suffixe = n <= 1 ? fmt::format("{}{})", MARQUE_CONFLIT, horodatage)
                               : fmt::format("{}{} {})", MARQUE_CONFLIT, horodatage, n);
  return nom_borne("", nom, suffixe);
}

Resultat<EcritureFaite> ecrire_telechargement(const std::optional<EtatFichierLocal>& attendu, const fs::path& racine,
                                              std::string_view relatif, const std::string& temporaire,
                                              std::string_view horodatage) {
  auto lieu = ouvrir_emplacement(racine, relatif, false);
  if (!lieu) return std::unexpected(ecriture_impossible(lieu.error()));
  const int d = lieu->dossier.get();
  const std::string& nom = lieu->nom;
  // Done before the state is read, so that the comparison and renames below work on an entry with
  // the exact target name.
  if (int e = accorder_casse(d, nom)) return std::unexpected(ecriture_impossible(e));
  const auto l = stat_fichier_local(d, nom);
  // Three cases follow. No local file: rename into a free name. Local file equal to the recorded
  // state: replace it. Local file changed or not recorded: compare first, and set it aside if it
  // differs.
  const bool remplacer = l && attendu && *attendu == *l;
  bool comparer_d_abord = l && !remplacer;
  std::optional<std::string> copie;
  for (int tour = 0;; ++tour) {
    if (comparer_d_abord) {
      auto c = comparer(d, temporaire, nom);
      if (!c) return std::unexpected(ecriture_impossible(c.error()));
      if (c->identiques) {
        ::unlinkat(d, temporaire.c_str(), 0);
        // With equal content the local file stays untouched and keeps its modification time; only
        // the download is removed.
        return EcritureFaite{copie, c->local};
      }
      auto mis = mettre_de_cote(d, nom, horodatage);
      if (!mis) return std::unexpected(ecriture_impossible(mis.error()));
      copie = lieu->parent + *mis;
    }
    // Only a file still in its recorded state is replaced; anywhere else the
    // target must be free, and a file that appeared there is compared once.
    const int e = remplacer && tour == 0 ? (::renameat(d, temporaire.c_str(), d, nom.c_str()) == 0 ? 0 : errno)
                                         : renommer_sans_remplacer(d, temporaire, d, nom);
    // At most one more turn: a file that turned up at the target goes through the comparison. A
    // second EEXIST falls through to the error below, which ends the loop.
    if (e == EEXIST && tour == 0) {
      comparer_d_abord = true;
      continue;
    }
    if (e != 0) {
      ::unlinkat(d, temporaire.c_str(), 0);
      return std::unexpected(ecriture_impossible(e));
    }
    // Read back after the rename, so the caller gets the state of the file really at the target.
    auto fin = stat_fichier_local(d, nom);
    if (!fin) return std::unexpected(std::string("Le fichier a disparu juste après son écriture."));
    return EcritureFaite{copie, *fin};
  }
}

}  // namespace velto::hors_connexion
