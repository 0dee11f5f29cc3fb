/*
 * Finds the display name of the program that opens a kind of document. The extension is turned
 * into a MIME type, xdg-mime is run to learn which .desktop file handles that type, and the data
 * folders are searched for that file's name entry. A step that finds nothing ends the search with
 * an empty optional, which the command sends as a JSON null; an error reply comes only from a bad
 * argument. The child's output is read through a pipe against a deadline while the calling thread
 * waits.
 */
#include "services/application_par_defaut.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "commun/chemins.hpp"
#include "commun/fichiers.hpp"
#include "commun/texte.hpp"
#include "commun/utf8.hpp"

extern char** environ;

namespace velto::services {
namespace {

namespace fs = std::filesystem;

}  // namespace

// The comparison is exact, so the caller passes lower case without a dot, as logiciel_pour does;
// "PDF" or ".pdf" finds nothing.
std::optional<std::string_view> type_mime_document(std::string_view extension) {
  static constexpr std::pair<std::string_view, std::string_view> table[] = {
      {"doc", "application/msword"},
      {"docx", "application/vnd.openxmlformats-officedocument.wordprocessingml.document"},
      {"xls", "application/vnd.ms-excel"},
      {"xlsx", "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet"},
      {"ppt", "application/vnd.ms-powerpoint"},
      {"pptx", "application/vnd.openxmlformats-officedocument.presentationml.presentation"},
      {"odt", "application/vnd.oasis.opendocument.text"},
      {"ods", "application/vnd.oasis.opendocument.spreadsheet"},
      {"odp", "application/vnd.oasis.opendocument.presentation"},
      {"rtf", "application/rtf"},
      {"csv", "text/csv"},
      {"txt", "text/plain"},
      {"pdf", "application/pdf"},
  };
  for (const auto& [e, m] : table)
    if (e == extension) return m;
  return std::nullopt;
}

// The order is the precedence: chercher_fichier_desktop stops at the first folder that yields a
// name, so the user's own entries win over the system's.
std::vector<fs::path> dossiers_de_donnees() {
  std::vector<fs::path> r;
  // A relative or empty value is passed over and the home folder's default used, since XDG paths
  // must be absolute.
  if (const char* v = std::getenv("XDG_DATA_HOME"); v && *v == '/')
    r.emplace_back(v);
  else if (auto h = dossier_personnel())
    r.push_back(*h / ".local/share");
  const char* dirs = std::getenv("XDG_DATA_DIRS");
  std::string_view liste = dirs && *dirs && utf8_valide(dirs) ? std::string_view(dirs) : "/usr/local/share:/usr/share";
  while (true) {
    auto p = liste.find(':');
    auto e = liste.substr(0, p);
    // Empty elements are skipped: "/a::/b" gives /a and /b.
    if (!e.empty()) r.emplace_back(std::string(e));
    if (p == std::string_view::npos) break;
    liste.remove_prefix(p + 1);
  }
  r.emplace_back("/var/lib/flatpak/exports/share");
  return r;
}

std::optional<std::string> lire_nom_desktop(const fs::path& dossier, std::string_view nom_fichier) {
  auto contenu = lire_fichier(dossier / "applications" / std::string(nom_fichier));
  // A file that is not UTF-8 text cannot be read: the next directory is asked.
  if (!contenu || !utf8_valide(*contenu)) return std::nullopt;
  bool section = false;
  std::optional<std::string> francais, simple;
  for (auto ligne : decouper(*contenu, '\n')) {
    std::string l = rogner_unicode(ligne);
    if (!l.empty()) {
      std::string_view v = l;
      if (v.starts_with('[')) {
        // Any other group header turns this off, so the Name of a "[Desktop Action …]" group is
        // not taken for the application's.
        section = v == "[Desktop Entry]";
      } else if (section) {
        if (v.starts_with("Name[fr]=") || v.starts_with("Name[fr_FR]=")) {
          // The two accepted prefixes differ in length, hence the cut at the equals sign; the
          // first French name found is kept.
          if (!francais) francais = rogner_unicode(v.substr(v.find('=') + 1));
        } else if (v.starts_with("Name=")) {
          if (!simple) simple = rogner_unicode(v.substr(5));
        }
      }
    }
  }
  auto nom = francais ? francais : simple;
  if (!nom || nom->empty()) return std::nullopt;
  return nom;
}

std::optional<std::string> chercher_fichier_desktop(std::string_view nom_fichier) {
  for (const auto& d : dossiers_de_donnees())
    if (auto n = lire_nom_desktop(d, nom_fichier)) return n;
  return std::nullopt;
}

std::optional<std::string> sortie_programme(const std::vector<std::string>& arguments,
                                            std::chrono::milliseconds attente) {
  int tube[2];
  // Close-on-exec closes both original ends in the child; its standard output is a dup2 copy,
  // which does not carry the flag and stays open.
  if (::pipe2(tube, O_CLOEXEC) != 0) return std::nullopt;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, tube[1], 1);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t defauts, vide;
  sigemptyset(&defauts);
  // Ignored and blocked signals are inherited across exec, so SIGPIPE is put back to its default
  // and the mask emptied for the child.
  sigaddset(&defauts, SIGPIPE);
  sigemptyset(&vide);
  posix_spawnattr_setsigdefault(&attr, &defauts);
  posix_spawnattr_setsigmask(&attr, &vide);
  // Group 0 makes the child the leader of a new group numbered by its own pid, so the kill of -pid
  // below also reaches the processes it started in that group.
  posix_spawnattr_setpgroup(&attr, 0);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETPGROUP);
  std::vector<char*> argv;
  // The pointers refer to the strings of arguments, which must hold at least the program's name
  // because argv[0] is what gets launched.
  for (const auto& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = -1;
  int rc = posix_spawnp(&pid, argv[0], &actions, &attr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  ::close(tube[1]);
  if (rc != 0) {
    ::close(tube[0]);
    return std::nullopt;
  }
  std::string sortie;
  bool fini = false;
  const auto limite = std::chrono::steady_clock::now() + attente;
  for (;;) {
    // Recomputed each turn, so a child that trickles its output gains no extra time: with 4000 ms
    // allowed and 1500 spent, poll waits at most 2500.
    auto reste = std::chrono::duration_cast<std::chrono::milliseconds>(limite - std::chrono::steady_clock::now());
    if (reste.count() <= 0) break;
    pollfd p{tube[0], POLLIN, 0};
    int n = ::poll(&p, 1, int(reste.count()));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    char tampon[4096];
    ssize_t lu = ::read(tube[0], tampon, sizeof tampon);
    if (lu < 0 && errno == EINTR) continue;
    // Zero means that no copy of the write end is open any more, which can happen only because the
    // parent closed its own after the spawn.
    if (lu <= 0) {
      fini = true;
      break;
    }
    sortie.append(tampon, std::size_t(lu));
  }
  ::close(tube[0]);
  // The output ended: wait for the child for what is left of the time.
  int statut = 0;
  // Skipped after a time-out, which goes straight to the kill. The exit status is not examined:
  // the output is returned whatever the code, and also when waitpid reports that there is no child
  // left to wait for.
  while (fini) {
    pid_t w = ::waitpid(pid, &statut, WNOHANG);
    if (w == pid || (w < 0 && errno != EINTR)) return sortie;
    if (std::chrono::steady_clock::now() >= limite) break;
    ::usleep(2000);
  }
  ::kill(-pid, SIGKILL);
  // Reaps the killed child so that it does not remain as a zombie.
  while (::waitpid(pid, &statut, 0) < 0 && errno == EINTR) {
  }
  return std::nullopt;
}

std::optional<std::string> logiciel_pour(std::string_view extension) {
  while (extension.starts_with('.')) extension.remove_prefix(1);
  std::string ext(extension);
  for (char& c : ext) {
    c = minuscule_ascii(c);
    // Filters before anything is run: ".PDF" becomes "pdf" and passes, while "tar.gz" stops at its
    // inner dot.
    bool ok = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
    if (!ok) return std::nullopt;
  }
  if (ext.empty()) return std::nullopt;
  auto type = type_mime_document(ext);
  if (!type) return std::nullopt;
  auto sortie = sortie_programme({"xdg-mime", "query", "default", std::string(*type)}, ATTENTE_XDG_MIME);
  if (!sortie) return std::nullopt;
  std::string nom = rogner_unicode(utf8_avec_remplacement(*sortie));
  // The name is joined to the applications folders, so it has to be a bare file name; a slash
  // could lead elsewhere.
  if (nom.empty() || nom.find('/') != std::string::npos || !std::string_view(nom).ends_with(".desktop"))
    return std::nullopt;
  return chercher_fichier_desktop(nom);
}

socle::ReponseCommande commande_logiciel_pour(const socle::Appel& a) {
  auto e = socle::arg_texte(a, "extension");
  if (!e) return std::unexpected(e.error());
  auto n = logiciel_pour(*e);
  if (!n) return Json(nullptr);
  return Json(*n);
}

}  // namespace velto::services
