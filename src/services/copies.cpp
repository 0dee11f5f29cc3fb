/*
 * Prepares the cache folder that holds copies of files, removes stale copies from it, and provides
 * helpers to open a file, name it in a message and measure free space. dossier_fichiers locates
 * the cache and passes it, with a flag kept for the whole process, to dossier_fichiers_sous; that
 * one creates and restricts the folder at each call but lets nettoyer_cache run once per flag.
 */
#include "services/copies.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <limits>
#include <mutex>
#include <vector>

#include <fmt/format.h>

#include "commun/chemins.hpp"
#include "commun/fichiers.hpp"
#include "commun/textes_systeme.hpp"
#include "commun/utf8.hpp"
#include "socle/ouvreur.hpp"

namespace velto::services {

void effacer_recursivement(const fs::path& chemin) {
  struct stat st;
  // lstat does not follow links, so a symbolic link is itself unlinked and its target is left
  // alone.
  if (::lstat(chemin.c_str(), &st) != 0) return;
  if (S_ISDIR(st.st_mode)) {
    for (const auto& n : lister_dossier(chemin, /*suivre_lien=*/false).value_or(std::vector<std::string>{}))
      effacer_recursivement(chemin / n);
    ::rmdir(chemin.c_str());
    return;
  }
  ::unlink(chemin.c_str());
}

void nettoyer_cache(const fs::path& dossier, std::chrono::system_clock::time_point maintenant) {
  using namespace std::chrono;
  const auto now_ns = duration_cast<nanoseconds>(maintenant.time_since_epoch()).count();
  // Only the entries directly inside these three folders are aged; the folders themselves stay.
  for (const char* sous : {"pieces-jointes", "cloud", "envois"}) {
    fs::path d = dossier / sous;
    auto noms = lister_dossier(d, /*suivre_lien=*/false);
    if (!noms) continue;
    for (const auto& n : *noms) {
      fs::path p = d / n;
      struct stat st;
      if (::lstat(p.c_str(), &st) != 0) continue;
      // In 64 bits, nanoseconds overflow past about 9.2 billion seconds, which a file's date can
      // exceed.
      __int128 mtime = __int128(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
      __int128 age = __int128(now_ns) - mtime;
      // A date in the future gives a negative age and the entry is kept, as is one exactly at the
      // limit.
      if (age < 0) continue;
      if (age > __int128(AGE_MAX_COPIE_S) * 1'000'000'000) effacer_recursivement(p);
    }
  }
}

Resultat<fs::path> dossier_fichiers() {
  auto cache = dossier_cache();
  if (!cache) return std::unexpected(fmt::format("Le cache de l’application est introuvable : {}", cache.error()));
  static auto* nettoyage = new std::once_flag();
  return dossier_fichiers_sous(*cache, *nettoyage);
}

Resultat<fs::path> dossier_fichiers_sous(const fs::path& racine, std::once_flag& nettoyage) {
  fs::path dossier = racine / "fichiers";
  std::error_code ec;
  fs::create_directories(dossier, ec);
  if (ec) return std::unexpected(fmt::format("Le dossier des copies est inutilisable : {}", texte_systeme(ec)));
  // Applied even to a folder that already existed, whose mode create_directories leaves unchanged.
  if (::chmod(dossier.c_str(), 0700) != 0)
    return std::unexpected(fmt::format("Le dossier des copies est inutilisable : {}", texte_systeme(errno)));
  std::call_once(nettoyage, [&] { nettoyer_cache(dossier, std::chrono::system_clock::now()); });
  return dossier;
}

std::string nom_pour_message(std::string_view chemin) {
  fs::path p{std::string(chemin)};
  // The last normal component, a trailing separator ignored.
  std::string nom;
  for (const auto& c : p) {
    const auto& s = c.native();
    // "/docs/notes.txt/" yields "/", "docs", "notes.txt" and an empty part, so "notes.txt"
    // remains; "/" alone gives an empty name.
    if (s.empty() || s == "/" || s == ".") continue;
    nom = s;
  }
  if (nom == "..") return {};
  return utf8_avec_remplacement(nom);
}

Resultat<void> ouvrir_avec_le_poste(std::string_view chemin) {
  auto r = socle::ouvrir_chemin(fs::path(std::string(chemin)));
  if (!r)
    return std::unexpected(
        fmt::format("Aucun logiciel du poste n’a pu ouvrir « {} » : {}", nom_pour_message(chemin), r.error()));
  return {};
}

std::optional<std::uint64_t> place_libre(const fs::path& chemin) {
  fs::path p = chemin;
  for (;;) {
    struct stat st;
    // Climbs to the nearest existing ancestor, so a file not yet created can be measured:
    // "/data/new/f" is measured at /data if only that exists. A path with a NUL is not tested,
    // since stat would see it cut short.
    if (p.native().find('\0') == std::string::npos && ::stat(p.c_str(), &st) == 0) break;
    if (!p.has_relative_path()) return std::nullopt;
    fs::path parent = p.parent_path();
    if (parent.empty() || parent == p) return std::nullopt;
    p = parent;
  }
  struct statvfs v;
  if (::statvfs(p.c_str(), &v) != 0) return std::nullopt;
  // f_bavail counts the blocks open to ordinary users, in units of f_frsize: 1000 blocks of 4096
  // give 4096000 bytes. The wide product allows capping instead of wrapping.
  unsigned __int128 n = (unsigned __int128)v.f_bavail * v.f_frsize;
  if (n > std::numeric_limits<std::uint64_t>::max()) return std::numeric_limits<std::uint64_t>::max();
  return std::uint64_t(n);
}

}  // namespace velto::services
