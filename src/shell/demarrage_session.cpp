/*
 * Turns launch at login on and off through a desktop entry in the user's autostart folder.
 * Enabling finds the entry's path, then the program, quotes that program for the Exec line and
 * writes the file; the first failure stops the chain before anything is written. Disabling and
 * querying recompute the same path, so the state lives in the file's presence alone.
 */
#include "shell/demarrage_session.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <fmt/format.h>

#include "commun/chemins.hpp"
#include "commun/fichiers.hpp"
#include "commun/textes_systeme.hpp"

namespace velto::shell {

namespace fs = std::filesystem;

Resultat<fs::path> chemin_entree_demarrage() {
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  fs::path base;
  // An unset, empty or relative value is ignored in favour of .config in the home folder.
  if (xdg && *xdg && fs::path(xdg).is_absolute()) {
    base = xdg;
  } else {
    auto maison = dossier_personnel();
    if (!maison) return std::unexpected(maison.error());
    base = *maison / ".config";
  }
  return base / "autostart" / "VeltoSuite.desktop";
}

Resultat<fs::path> programme_a_lancer() {
  // Inside an AppImage, /proc/self/exe points into a temporary mount that is gone after exit, so
  // the image's own path comes first.
  if (const char* a = std::getenv("APPIMAGE"); a && *a && fs::path(a).is_absolute()) return fs::path(a);
  std::error_code ec;
  auto exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return std::unexpected(fmt::format("Le programme est introuvable : {}", texte_systeme(ec)));
  return exe;
}

Resultat<std::string> ligne_exec(const fs::path& programme) {
  const std::string& p = programme.native();
  // The explicit length 3 keeps the NUL in the searched set; without it the view would stop after
  // the carriage return.
  if (p.empty() || p.find_first_of(std::string_view("\n\r\0", 3)) != std::string::npos)
    return std::unexpected(std::string("Le chemin du programme ne peut pas figurer dans l’entrée de démarrage."));
  // Inside the double quotes of an Exec argument, `"`, `` ` ``, `$` and `\`
  // take a backslash; the value itself escapes each backslash again, and a
  // literal percent sign is doubled.
  std::string arg;
  for (char c : p) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') arg += '\\';
    arg += c;
  }
  // This second pass must run on the already quoted argument. A dollar sign becomes \$ and then
  // \\$, one backslash ends up as four, and a percent sign becomes %%.
  std::string valeur;
  for (char c : arg) {
    if (c == '\\') valeur += '\\';
    if (c == '%') valeur += '%';
    valeur += c;
  }
  return fmt::format("\"{}\" --minimise", valeur);
}

Resultat<void> activer_demarrage_session() {
  auto chemin = chemin_entree_demarrage();
  if (!chemin) return std::unexpected(chemin.error());
  auto programme = programme_a_lancer();
  if (!programme) return std::unexpected(programme.error());
  auto exec = ligne_exec(*programme);
  if (!exec) return std::unexpected(exec.error());
  auto contenu = fmt::format(
      "[Desktop Entry]\nType=Application\nVersion=1.0\nName=VeltoSuite\nExec={}\nTerminal=false\n"
      "StartupNotify=false\nX-GNOME-Autostart-enabled=true\n",
      *exec);
  if (auto r = ecrire_fichier_etat(*chemin, contenu); !r)
    return std::unexpected(fmt::format(fmt::runtime(ECHEC_ACTIVATION_DEMARRAGE), r.error()));
  return {};
}

Resultat<void> desactiver_demarrage_session() {
  auto chemin = chemin_entree_demarrage();
  if (!chemin) return std::unexpected(chemin.error());
  // An entry that is already absent counts as success, so disabling twice is harmless.
  if (::unlink(chemin->c_str()) != 0 && errno != ENOENT)
    return std::unexpected(fmt::format(fmt::runtime(ECHEC_DESACTIVATION_DEMARRAGE),
                                       fmt::format("{} : {}", chemin->string(), texte_systeme(errno))));
  return {};
}

Resultat<bool> demarrage_session_actif() {
  auto chemin = chemin_entree_demarrage();
  if (!chemin) return std::unexpected(chemin.error());
  std::error_code ec;
  // With the error code overload a failed check gives false instead of throwing, so an entry that
  // cannot be examined reads as inactive. The file's content is not looked at.
  return fs::is_regular_file(*chemin, ec);
}

}  // namespace velto::shell
