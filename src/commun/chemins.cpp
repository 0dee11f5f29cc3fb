/*
 * Works out the per-user folders from the environment, with the password database as the last
 * resort for the home folder. dossier_xdg turns to dossier_personnel only when its variable holds
 * no absolute path, and the three application folders add the identifier to its result. Nothing is
 * kept between calls, and errors travel up unchanged as text.
 */
#include "commun/chemins.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <vector>

namespace velto {

std::expected<std::filesystem::path, std::string> dossier_personnel() {
  if (const char* h = std::getenv("HOME"); h && *h) return std::filesystem::path(h);
  long taille = sysconf(_SC_GETPW_R_SIZE_MAX);
  // sysconf returns -1 when it sets no limit, hence the fixed size.
  std::vector<char> tampon(taille > 0 ? std::size_t(taille) : 16384);
  passwd pw{};
  passwd* r = nullptr;
  // getpwuid_r also returns 0 when the user has no entry, leaving `r` null. The strings point into
  // `tampon`, so the path is copied before returning.
  if (getpwuid_r(getuid(), &pw, tampon.data(), tampon.size(), &r) == 0 && r && r->pw_dir && *r->pw_dir)
    return std::filesystem::path(r->pw_dir);
  return std::unexpected("Dossier de l’utilisateur introuvable.");
}

std::expected<std::filesystem::path, std::string> dossier_xdg(const char* variable, const char* repli) {
  if (const char* v = std::getenv(variable); v && *v == '/') return std::filesystem::path(v);
  auto h = dossier_personnel();
  if (!h) return std::unexpected(h.error());
  return *h / repli;
}

std::expected<std::optional<std::filesystem::path>, std::string> dossier_utilisateur(std::string_view cle) {
  auto h = dossier_personnel();
  auto config = dossier_xdg("XDG_CONFIG_HOME", ".config");
  if (!h || !config) return std::unexpected(h ? config.error() : h.error());
  // If the file cannot be opened, the first getline fails and the result is none.
  std::ifstream fichier(*config / "user-dirs.dirs");
  const std::string debut = "XDG_" + std::string(cle) + "_DIR=\"";
  std::optional<std::filesystem::path> r;
  for (std::string ligne; std::getline(fichier, ligne);) {
    // The length test refuses a line whose opening quote is also its last character.
    if (!ligne.starts_with(debut) || !ligne.ends_with('"') || ligne.size() <= debut.size()) continue;
    std::string valeur = ligne.substr(debut.size(), ligne.size() - debut.size() - 1);
    // A later line for the same folder replaces an earlier one, even to turn it off.
    if (valeur == "$HOME" || valeur == "$HOME/")
      r.reset();
    else if (valeur.starts_with("$HOME/"))
      r = *h / valeur.substr(6);
    else if (valeur.starts_with('/'))
      r = valeur;
  }
  return r;
}

namespace {
std::expected<std::filesystem::path, std::string> avec_identifiant(
    std::expected<std::filesystem::path, std::string> b) {
  if (!b) return b;
  return *b / IDENTIFIANT_APPLICATION;
}
}  // namespace

std::expected<std::filesystem::path, std::string> dossier_donnees() {
  return avec_identifiant(dossier_xdg("XDG_DATA_HOME", ".local/share"));
}
std::expected<std::filesystem::path, std::string> dossier_configuration() {
  return avec_identifiant(dossier_xdg("XDG_CONFIG_HOME", ".config"));
}
std::expected<std::filesystem::path, std::string> dossier_cache() {
  return avec_identifiant(dossier_xdg("XDG_CACHE_HOME", ".cache"));
}

}  // namespace velto
