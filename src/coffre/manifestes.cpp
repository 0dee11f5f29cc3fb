// The host's manifests in the browsers' folders, and the detection of the
// vault's extension through the host's marker or the browsers' profiles.
#include "coffre/manifestes.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <system_error>

#include <nlohmann/json.hpp>

#include "coffre/local/mod.hpp"
#include "coffre/local/temps_coffre.hpp"
#include "commun/chemins.hpp"
#include "commun/fichiers.hpp"
#include "commun/utf8.hpp"
#include "socle/commandes.hpp"
#include "socle/preparation.hpp"

namespace velto::coffre {

namespace {

// Whether `chemin` lies under `dossier`, component by component.
bool sous_dossier(const fs::path& chemin, const fs::path& dossier) {
  // Comparing components rather than characters keeps /tmp/app2/x out of /tmp/app, which a plain
  // prefix test would let in.
  auto c = chemin.begin();
  for (const auto& morceau : dossier) {
    // A trailing slash in the folder yields an empty last component, which must not count as a
    // mismatch.
    if (morceau.empty()) continue;
    if (c == chemin.end() || *c != morceau) return false;
    ++c;
  }
  return true;
}

// Replaces the file with `texte` (mode 0666 less the umask, as browsers read it).
bool ecrire_manifeste(const fs::path& chemin, std::string_view texte) {
  std::error_code ec;
  fs::create_directories(chemin.parent_path(), ec);
  if (ec) return false;
  const fs::path provisoire = chemin_ecriture(chemin);
  Descripteur fd(::open(provisoire.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
  // Browsers see either the old manifest or the whole new one, because the rename comes only after
  // the text is written and synchronised. A failure at any step removes the temporary file and
  // leaves the old manifest in place.
  if (!fd || ecrire_et_synchroniser(fd.get(), texte) != 0 || ::rename(provisoire.c_str(), chemin.c_str()) != 0) {
    ::unlink(provisoire.c_str());
    return false;
  }
  return true;
}

bool marqueur_recent() {
  auto dossier = dossier_coffre();
  if (!dossier) return false;
  struct stat st;
  if (::stat((*dossier / NOM_MARQUEUR_EXTENSION).c_str(), &st) != 0) return false;
  // Both times are brought to milliseconds: 100 s and 250000000 ns give 100250. The 90-day limit
  // becomes 7776000000 ms, too large for 32 bits. An age equal to the limit is no longer recent.
  const std::int64_t modifie_ms = std::int64_t(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1000000;
  const std::int64_t age_ms = horloge_coffre().maintenant_ms() - modifie_ms;
  return age_ms < std::chrono::duration_cast<std::chrono::milliseconds>(FRAICHEUR_MARQUEUR).count();
}

bool extension_dans_un_profil() {
  auto config = dossier_xdg("XDG_CONFIG_HOME", ".config");
  if (!config) return false;
  for (auto navigateur : NAVIGATEURS_PROFILS) {
    const fs::path dossier = *config / navigateur;
    auto profils = lister_dossier(dossier);
    // A browser folder that cannot be listed is passed over. Otherwise each entry is tried as a
    // profile, so profile names need not be known, and entries that are not profiles simply lack
    // the extension path.
    if (!profils) continue;
    for (const auto& profil : *profils)
      for (auto id : IDENTIFIANTS_EXTENSION)
        if (chemin_existe(dossier / profil / "Extensions" / id)) return true;
  }
  return false;
}

}  // namespace

std::string origine_extension(std::string_view identifiant) {
  return "chrome-extension://" + std::string(identifiant) + "/";
}

fs::path chemin_hote_natif(const fs::path& executable) {
  const char* appimage = std::getenv("APPIMAGE");
  const char* appdir = std::getenv("APPDIR");
  // An empty APPDIR has no components and would contain every path, hence the test on its first
  // character. The containment test also rejects variables inherited from another AppImage that
  // launched this program. The image path is preferred because the mounted executable's path
  // disappears when the image is unmounted.
  if (appimage && appdir && *appdir && sous_dossier(executable, appdir)) return appimage;
  return executable;
}

std::string texte_manifeste(const fs::path& chemin_hote) {
  nlohmann::json origines = nlohmann::json::array();
  for (auto id : IDENTIFIANTS_EXTENSION) origines.push_back(origine_extension(id));
  // nlohmann::json keeps its members in byte order of their names.
  nlohmann::json m = {{"allowed_origins", std::move(origines)},
                      {"description", DESCRIPTION_HOTE_NATIF},
                      {"name", NOM_HOTE_NATIF},
                      {"path", utf8_avec_remplacement(chemin_hote.native())},
                      {"type", "stdio"}};
  // dump throws on invalid UTF-8, and a Linux path may hold any bytes, which is why the path goes
  // through utf8_avec_remplacement first.
  return m.dump(2);
}

void installer_hote_natif() {
  std::error_code ec;
  const fs::path executable = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return;
  const std::string texte = texte_manifeste(chemin_hote_natif(executable));
  auto config = dossier_xdg("XDG_CONFIG_HOME", ".config");
  if (!config) return;
  for (auto navigateur : NAVIGATEURS) {
    const fs::path dossier = *config / navigateur;
    // A missing browser folder is never created, so no configuration appears for a browser that is
    // not there.
    if (!fs::is_directory(dossier, ec)) continue;
    const fs::path chemin = dossier / DOSSIER_MANIFESTES / (std::string(NOM_HOTE_NATIF) + ".json");
    // A missing or unreadable manifest falls through to the write, as does one naming an earlier
    // path of the executable.
    if (auto ancien = lire_fichier(chemin); ancien && *ancien == texte) continue;
    if (!ecrire_manifeste(chemin, texte)) return;
  }
}

// The marker costs one stat, so it is asked first; the profiles are searched only when it is
// absent or too old.
bool coffre_extension_installee() { return marqueur_recent() || extension_dans_un_profil(); }

void enregistrer_manifestes() {
  socle::enregistrer_commande("coffre_extension_installee", [](const socle::Appel&) -> socle::ReponseCommande {
    return Json(coffre_extension_installee());
  });
  socle::inscrire_preparation(socle::PlacePreparation::ManifestesNavigateur,
                              [] { return socle::demarrer_fil("", installer_hote_natif); });
}

}  // namespace velto::coffre
