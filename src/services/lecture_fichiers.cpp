#include "services/lecture_fichiers.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <fmt/format.h>

#include "commun/fichiers.hpp"
#include "commun/textes_systeme.hpp"
#include "commun/utf8.hpp"
#include "services/registres.hpp"
#include "socle/noms.hpp"

namespace velto::services {
namespace {

namespace fs = std::filesystem;

constexpr std::uintptr_t GRANDE_PAGE = 2 * 1024 * 1024;

// Asks for huge pages under the whole 2 MiB pages of a new block (a 64 MiB
// chunk then takes 32 page faults, not 16,384, each one costly in a virtual
// machine); advice only.
void conseiller_grandes_pages(const char* data, std::size_t n) {
  const auto debut = (reinterpret_cast<std::uintptr_t>(data) + GRANDE_PAGE - 1) & ~(GRANDE_PAGE - 1);
  const auto fin = (reinterpret_cast<std::uintptr_t>(data) + n) & ~(GRANDE_PAGE - 1);
  if (fin > debut) ::madvise(reinterpret_cast<void*>(debut), fin - debut, MADV_HUGEPAGE);
}

// A buffer of `n` zero bytes: `t`'s memory when it is large enough, else a new
// allocation backed by huge pages where the system allows it.
std::string tampon_pour(std::size_t n, std::string t) {
  if (t.capacity() >= n) {
    t.assign(n, '\0');
    return t;
  }
  t = std::string();
  t.reserve(n);
  conseiller_grandes_pages(t.data(), n);
  t.resize(n);
  return t;
}

// The same from a page boundary, left as it is: the read fills it.
TamponAligne tampon_pour(std::size_t n, TamponAligne t) {
  if (t.capacity() >= n) {
    t.resize(n);
    return t;
  }
  TamponAligne neuf(n);
  conseiller_grandes_pages(neuf.data(), n);
  return neuf;
}

FichierAEnvoyer decrire_fichier(const fs::path& chemin, const fs::path& affiche, std::string nom,
                                const struct stat& st, const std::string& relatif) {
  FichierAEnvoyer f;
  f.chemin = chemin;
  f.path = utf8_avec_remplacement(affiche.native());
  f.name = std::move(nom);
  f.size = std::uint64_t(st.st_size);
  f.modified_at = temps_modification_ms(st);
  f.folder = relatif;
  return f;
}

// The last component of a path as received, when it has one in valid UTF-8.
std::optional<std::string> dernier_nom(const fs::path& p) {
  std::string nom;
  for (const auto& c : p) {
    const auto& s = c.native();
    if (s.empty() || s == "/" || s == ".") continue;
    nom = s;
  }
  if (nom.empty() || nom == ".." || !utf8_valide(nom)) return std::nullopt;
  return nom;
}

Json temps_json(const std::optional<std::int64_t>& t) { return t ? Json(*t) : Json(nullptr); }

}  // namespace

std::optional<std::int64_t> temps_modification_ms(const struct stat& st) {
  if (st.st_mtim.tv_sec < 0) return std::nullopt;
  return std::int64_t(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1'000'000;
}

Json en_json(const FichierAEnvoyer& f) {
  Json j = Json::object();
  j["path"] = f.path;
  j["name"] = f.name;
  j["size"] = f.size;
  j["modifiedAt"] = temps_json(f.modified_at);
  j["folder"] = f.folder;
  return j;
}

Json en_json(const DescriptionEnvoi& d) {
  Json j = Json::object();
  j["files"] = Json::array();
  for (const auto& f : d.files) j["files"].push_back(en_json(f));
  j["folders"] = d.folders;
  j["unreadable"] = d.unreadable;
  return j;
}

namespace {

// At most `longueur` bytes from `position` into a buffer like `reutilise`.
template <typename Tampon>
Resultat<Tampon> lire_dans(const fs::path& chemin, std::uint64_t position, std::uint64_t longueur, Tampon reutilise) {
  Descripteur fd(::open(chemin.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) return std::unexpected("Lecture impossible : " + texte_systeme(errno));
  bool positionnable = true;
  // Without a known size (pipes, devices) the buffer starts small and grows.
  std::uint64_t taille_connue = 65536;
  // An offset beyond what lseek takes is refused by a file, but a pipe or a
  // device still answers that it cannot be positioned at all.
  int e = 0;
  if (position > std::uint64_t(INT64_MAX))
    e = ::lseek(fd.get(), 0, SEEK_CUR) < 0 ? errno : EINVAL;
  else if (::lseek(fd.get(), off_t(position), SEEK_SET) < 0)
    e = errno;
  if (e != 0) {
    if (e != ESPIPE) return std::unexpected("Positionnement impossible : " + texte_systeme(e));
    positionnable = false;
    char rebut[8192];
    std::uint64_t reste = position;
    while (reste > 0) {
      ssize_t n = ::read(fd.get(), rebut, std::size_t(std::min<std::uint64_t>(reste, sizeof rebut)));
      if (n < 0) {
        if (errno == EINTR) continue;
        return std::unexpected("Lecture interrompue : " + texte_systeme(errno));
      }
      if (n == 0) return Tampon();
      reste -= std::uint64_t(n);
    }
  }
  if (longueur == 0) return Tampon();
  // The buffer never holds more than what remains of a regular file: the
  // result is the same, the memory bounded by the file.
  if (positionnable) {
    struct stat st;
    if (::fstat(fd.get(), &st) == 0 && S_ISREG(st.st_mode))
      taille_connue = std::uint64_t(st.st_size) > position ? std::uint64_t(st.st_size) - position : 0;
  }
  std::uint64_t capacite = std::min(longueur, taille_connue);
  Tampon tampon = tampon_pour(std::size_t(capacite), std::move(reutilise));
  std::size_t lu = 0;
  for (;;) {
    if (lu == tampon.size()) {
      // A file that grew since it was measured: read on up to `longueur`.
      if (tampon.size() >= longueur) break;
      char essai;
      ssize_t n = ::read(fd.get(), &essai, 1);
      if (n < 0) {
        if (errno == EINTR) continue;
        return std::unexpected("Lecture interrompue : " + texte_systeme(errno));
      }
      if (n == 0) break;
      tampon.resize(std::size_t(std::min<std::uint64_t>(longueur, tampon.size() * 2 + 65536)));
      tampon.data()[lu++] = essai;
      continue;
    }
    ssize_t n = ::read(fd.get(), tampon.data() + lu, tampon.size() - lu);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected("Lecture interrompue : " + texte_systeme(errno));
    }
    if (n == 0) break;
    lu += std::size_t(n);
  }
  tampon.resize(lu);
  return tampon;
}

}  // namespace

Resultat<std::string> lire_morceau(const fs::path& chemin, std::uint64_t position, std::uint64_t longueur) {
  return lire_dans(chemin, position, longueur, std::string());
}

Resultat<TamponAligne> lire_morceau(const fs::path& chemin, std::uint64_t position, std::uint64_t longueur,
                                    TamponAligne tampon) {
  return lire_dans(chemin, position, longueur, std::move(tampon));
}

Resultat<std::string> read_file_chunk(std::string_view chemin, std::uint64_t position, std::uint64_t longueur) {
  if (longueur > LIMITE_MORCEAU)
    return std::unexpected(fmt::format("Morceau de {} octets demandé : au-delà de la limite.", longueur));
  auto canon = verifier_fichier_choisi(chemin);
  if (!canon) return std::unexpected(canon.error());
  return lire_morceau(*canon, position, longueur);
}

Resultat<Json> file_info_for_upload(std::string_view chemin) {
  auto canon = verifier_fichier_choisi(chemin);
  if (!canon) return std::unexpected(canon.error());
  auto nom = dernier_nom(*canon);
  if (!nom) return std::unexpected(fmt::format("Chemin illisible : {}", chemin));
  struct stat st;
  if (::stat(canon->c_str(), &st) != 0) return std::unexpected("Fichier introuvable : " + texte_systeme(errno));
  if (S_ISDIR(st.st_mode))
    return std::unexpected(fmt::format("« {} » est un dossier. Déposez des fichiers, pas des dossiers.", *nom));
  retenir_fichier_ouvrable(*canon);
  Json j = Json::object();
  j["name"] = *nom;
  j["size"] = std::uint64_t(st.st_size);
  j["modified_at"] = temps_json(temps_modification_ms(st));
  return j;
}

namespace {

// Walks `dossier` (the checked, canonical path) and shows its files under
// `affiche` (the path the interface gave).
Resultat<void> parcourir(const fs::path& dossier, const fs::path& affiche, const std::string& relatif,
                         int profondeur, DescriptionEnvoi& acc) {
  std::expected<std::vector<std::string>, int> noms = std::unexpected(0);
  if (profondeur <= PROFONDEUR_MAX_ENVOI) noms = lister_dossier(dossier);
  if (!noms) {
    acc.unreadable.push_back(relatif);
    return {};
  }
  std::sort(noms->begin(), noms->end());
  for (const auto& brut : *noms) {
    std::string nom = utf8_avec_remplacement(brut);
    if (noms_ignores(nom)) continue;
    fs::path p = dossier / brut;
    struct stat st;
    if (::lstat(p.c_str(), &st) != 0) continue;
    if (S_ISDIR(st.st_mode)) {
      std::string sous = relatif + "/" + nom;
      acc.folders.push_back(sous);
      auto r = parcourir(p, affiche / brut, sous, profondeur + 1, acc);
      if (!r) return r;
    } else if (S_ISREG(st.st_mode)) {
      if (acc.files.size() >= FICHIERS_MAX_ENVOI)
        return std::unexpected(fmt::format(
            "Ce dossier contient plus de {} fichiers. Pour un tel volume, utilisez « Synchroniser », qui envoie "
            "par lots et reprend après une coupure.",
            FICHIERS_MAX_ENVOI));
      acc.files.push_back(decrire_fichier(p, affiche / brut, nom, st, relatif));
    }
  }
  return {};
}

}  // namespace

Resultat<void> parcourir_pour_envoi(const fs::path& dossier, const std::string& relatif, int profondeur,
                                    DescriptionEnvoi& acc) {
  return parcourir(dossier, dossier, relatif, profondeur, acc);
}

Resultat<DescriptionEnvoi> decrire_pour_envoi(std::string_view chemin) {
  auto canon = verifier_fichier_choisi(chemin);
  if (!canon) return std::unexpected(canon.error());
  fs::path p{std::string(chemin)};
  auto nom = dernier_nom(p);
  if (!nom) return std::unexpected(fmt::format("Chemin illisible : {}", chemin));
  struct stat st;
  // The checked canonical path is the one read; the path as received is the
  // one shown and registered.
  if (::stat(canon->c_str(), &st) != 0)
    return std::unexpected(fmt::format("« {} » est introuvable : {}", *nom, texte_systeme(errno)));
  DescriptionEnvoi d;
  if (S_ISDIR(st.st_mode)) {
    if (auto l = lister_dossier(*canon); !l)
      return std::unexpected(fmt::format("« {} » est illisible : {}", *nom, texte_systeme(l.error())));
    d.folders.push_back(*nom);
    auto r = parcourir(*canon, p, *nom, 0, d);
    if (!r) return std::unexpected(r.error());
    std::vector<fs::path> chemins;
    chemins.reserve(d.files.size());
    for (const auto& f : d.files) chemins.push_back(f.chemin);
    retenir_fichiers_decrits(chemins);
    return d;
  }
  if (S_ISREG(st.st_mode)) {
    retenir_fichier_ouvrable(p);
    d.files.push_back(decrire_fichier(*canon, p, *nom, st, ""));
    return d;
  }
  return std::unexpected(fmt::format("« {} » n’est ni un fichier ni un dossier.", *nom));
}

socle::ReponseCommande commande_decrire_pour_envoi(const socle::Appel& a) {
  auto chemin = socle::arg_texte(a, "path");
  if (!chemin) return std::unexpected(chemin.error());
  auto d = decrire_pour_envoi(*chemin);
  if (!d) return std::unexpected(d.error());
  return en_json(*d);
}

socle::ReponseCommande commande_file_info_for_upload(const socle::Appel& a) {
  auto chemin = socle::arg_texte(a, "path");
  if (!chemin) return std::unexpected(chemin.error());
  auto r = file_info_for_upload(*chemin);
  if (!r) return std::unexpected(r.error());
  return *r;
}

socle::ReponseCommande commande_read_file_chunk(const socle::Appel& a) {
  auto chemin = socle::arg_texte(a, "path");
  if (!chemin) return std::unexpected(chemin.error());
  auto position = socle::arg_u64(a, "offset");
  if (!position) return std::unexpected(position.error());
  auto longueur = socle::arg_u64(a, "length");
  if (!longueur) return std::unexpected(longueur.error());
  auto r = read_file_chunk(*chemin, *position, *longueur);
  if (!r) return std::unexpected(r.error());
  return socle::Octets{std::move(*r)};
}

socle::ReponseCommande commande_partage_en_attente(const socle::Appel&) { return Json(nullptr); }

}  // namespace velto::services
