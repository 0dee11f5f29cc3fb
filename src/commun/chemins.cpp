#include "commun/chemins.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

namespace velto {

std::expected<std::filesystem::path, std::string> dossier_personnel() {
  if (const char* h = std::getenv("HOME"); h && *h) return std::filesystem::path(h);
  long taille = sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> tampon(taille > 0 ? std::size_t(taille) : 16384);
  passwd pw{};
  passwd* r = nullptr;
  if (getpwuid_r(getuid(), &pw, tampon.data(), tampon.size(), &r) == 0 && r && r->pw_dir && *r->pw_dir)
    return std::filesystem::path(r->pw_dir);
  return std::unexpected("Dossier de l’utilisateur introuvable.");
}

namespace {
std::expected<std::filesystem::path, std::string> base(const char* variable, const char* repli) {
  if (const char* v = std::getenv(variable); v && *v == '/') return std::filesystem::path(v);
  auto h = dossier_personnel();
  if (!h) return std::unexpected(h.error());
  return *h / repli;
}
std::expected<std::filesystem::path, std::string> avec_identifiant(
    std::expected<std::filesystem::path, std::string> b) {
  if (!b) return b;
  return *b / IDENTIFIANT_APPLICATION;
}
}  // namespace

std::expected<std::filesystem::path, std::string> dossier_donnees() {
  return avec_identifiant(base("XDG_DATA_HOME", ".local/share"));
}
std::expected<std::filesystem::path, std::string> dossier_configuration() {
  return avec_identifiant(base("XDG_CONFIG_HOME", ".config"));
}
std::expected<std::filesystem::path, std::string> dossier_cache() {
  return avec_identifiant(base("XDG_CACHE_HOME", ".cache"));
}

}  // namespace velto
