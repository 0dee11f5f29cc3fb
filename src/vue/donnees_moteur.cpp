// The web engine's data and cache folders: private folders made before the
// engine gets them, and the web context of the application's own windows.
#include "vue/donnees_moteur.hpp"

#include <endian.h>
#include <fcntl.h>
#include <linux/posix_acl.h>
#include <linux/posix_acl_xattr.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cstdint>

#include "commun/chemins.hpp"
#include "commun/fichiers.hpp"

namespace velto::vue {

namespace {

// Gives the folder a default ACL of its owner's rights alone: what any process
// creates in it from then on, whatever that process's umask, has no access for
// group or others (folders 0700, files 0600), and the folders made in it pass
// the same on. Where the file system has no ACLs, the folder's 0700 still
// keeps others from reaching what is created there.
void acl_privee_par_defaut(const std::filesystem::path& dossier) {
  struct {
    posix_acl_xattr_header entete;
    posix_acl_xattr_entry entrees[3];
  } acl{};
  acl.entete.a_version = htole32(POSIX_ACL_XATTR_VERSION);
  const std::uint16_t genres[] = {ACL_USER_OBJ, ACL_GROUP_OBJ, ACL_OTHER};
  for (int i = 0; i < 3; ++i) {
    acl.entrees[i].e_tag = htole16(genres[i]);
    acl.entrees[i].e_perm = htole16(i == 0 ? ACL_READ | ACL_WRITE | ACL_EXECUTE : 0);
    acl.entrees[i].e_id = htole32(std::uint32_t(ACL_UNDEFINED_ID));
  }
  (void)::setxattr(dossier.c_str(), "system.posix_acl_default", &acl, sizeof acl, 0);
}

void dossier_moteur(const std::filesystem::path& dossier) {
  // A folder that cannot be made is not made by the engine either: it then
  // keeps nothing there, which is no reason to keep a window from opening.
  if (!creer_dossier_prive(dossier)) return;
  (void)::chmod(dossier.c_str(), 0700);
  acl_privee_par_defaut(dossier);
}

// Makes the file 0600, empty when missing: the engine's store opened on it
// keeps that mode (and gives it to its journal) where the folder's ACL does
// not apply, and a store an older run left wider is narrowed.
void fichier_moteur(const std::filesystem::path& chemin) {
  Descripteur fd(::open(chemin.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (fd) (void)::fchmod(fd.get(), 0600);
}

}  // namespace

WebKitWebsiteDataManager* gestionnaire_donnees_web(const std::filesystem::path& donnees,
                                                   const std::filesystem::path& cache, bool cookies_persistants) {
  dossier_moteur(donnees);
  dossier_moteur(cache);
  std::string d = donnees.string(), c = cache.string();
  WebKitWebsiteDataManager* dm =
      webkit_website_data_manager_new("base-data-directory", d.c_str(), "base-cache-directory", c.c_str(), nullptr);
  if (cookies_persistants) {
    // Without a storage of their own, WebKit keeps cookies in memory only.
    std::filesystem::path cookies = donnees / "cookies.sqlite";
    fichier_moteur(cookies);
    webkit_cookie_manager_set_persistent_storage(webkit_website_data_manager_get_cookie_manager(dm),
                                                 cookies.c_str(), WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);
  }
  return dm;
}

constexpr const char* NOM_DONNEES_MOTEUR = "veltosuite";

WebKitWebContext* contexte_application() {
  // Never destroyed: views of the application live until the process ends.
  static WebKitWebContext* contexte = [] {
    // Where the engine kept the window's data when it chose the folders
    // itself (the base folders and the program's name), so that what the
    // interface stored there stays; only the base folders follow the
    // program's own rules now (a relative XDG value is ignored).
    auto donnees = dossier_xdg("XDG_DATA_HOME", ".local/share");
    auto cache = dossier_xdg("XDG_CACHE_HOME", ".cache");
    WebKitWebsiteDataManager* dm = donnees && cache ? gestionnaire_donnees_web(*donnees / NOM_DONNEES_MOTEUR,
                                                                               *cache / NOM_DONNEES_MOTEUR, false)
                                                    : webkit_website_data_manager_new_ephemeral();
    WebKitWebContext* c = webkit_web_context_new_with_website_data_manager(dm);
    g_object_unref(dm);
    return c;
  }();
  return contexte;
}

}  // namespace velto::vue
