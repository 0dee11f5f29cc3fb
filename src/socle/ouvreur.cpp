// The opener: addresses and files handed to the desktop's applications, items shown in the file manager.
#include "socle/ouvreur.hpp"

#include <fcntl.h>
#include <gio/gio.h>
#include <gio/gunixfdlist.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "commun/textes_systeme.hpp"

// POSIX asks the program to declare it; it is passed on so that launched programs inherit this
// process's environment.
extern char** environ;

namespace velto::socle {

namespace fs = std::filesystem;

namespace {

// True for a non-empty text without ASCII control characters. The cast matters where char is
// signed: the first byte of "é", 0xC3, would be negative and count as below 0x20.
bool texte_sur(std::string_view s) {
  return !s.empty() && std::none_of(s.begin(), s.end(), [](char c) {
    return static_cast<unsigned char>(c) < 0x20 || c == 0x7f;
  });
}

// Runs a program found on PATH with these arguments, no shell, its standard
// streams on /dev/null. Answers its exit status, or -1 when it did not start.
int executer_processus(const std::vector<std::string>& args, bool attendre) {
  std::vector<char*> argv;
  // The pointers borrow the strings of args, which posix_spawnp does not modify; args must not be
  // empty, since argv[0] names the program.
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  for (int fd : {0, 1, 2}) posix_spawn_file_actions_addopen(&fa, fd, "/dev/null", fd == 0 ? O_RDONLY : O_WRONLY, 0);
  posix_spawnattr_t at;
  posix_spawnattr_init(&at);
  // A blocked-signal mask and ignored signals survive exec, so the child is given an empty mask
  // and default actions; otherwise it might not react to SIGTERM, for example.
  posix_spawnattr_setflags(&at, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  sigset_t vide, tous;
  sigemptyset(&vide);
  sigfillset(&tous);
  posix_spawnattr_setsigmask(&at, &vide);
  posix_spawnattr_setsigdefault(&at, &tous);
  pid_t pid = -1;
  int rc = ::posix_spawnp(&pid, argv[0], &fa, &at, argv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  posix_spawnattr_destroy(&at);
  // posix_spawnp returns its error number directly. The answer -1 cannot be mistaken for an exit
  // status, which runs from 0 to 255.
  if (rc != 0) return -1;
  if (!attendre) {
    // The child still has to be reaped or it stays a zombie, so a detached thread waits in the
    // caller's place. The 0 below means started, not succeeded.
    std::thread([pid] { ::waitpid(pid, nullptr, 0); }).detach();
    return 0;
  }
  int statut = 0;
  // A signal handled by this thread may interrupt the wait; only that case is tried again.
  while (::waitpid(pid, &statut, 0) < 0 && errno == EINTR) {
  }
  // A program killed by a signal has no exit status and counts as a failure, 1.
  return WIFEXITED(statut) ? WEXITSTATUS(statut) : 1;
}

// "gio open" returns once the application is launched and tells whether it
// could be; xdg-open, the fallback, may stay with the application.
Resultat<void> ouvrir_uri(const std::string& uri) {
  int r = executer_processus({"gio", "open", "--", uri}, true);
  if (r == 0) return {};
  // The fallback serves only when gio could not be started (-1). When gio ran and failed, its
  // verdict stands and xdg-open is not tried.
  if (r < 0 && executer_processus({"xdg-open", uri}, false) == 0) return {};
  return std::unexpected(fmt::format("Aucune application ne peut ouvrir « {} ».", uri));
}

}  // namespace

int executer_programme(const std::vector<std::string>& args) { return executer_processus(args, true); }

Resultat<void> ouvrir_adresse(std::string_view adresse) {
  // xdg-open receives the address without a "--" before it, so a leading "-" would be read as an
  // option. texte_sur has already ruled out an empty text, which front() needs.
  if (!texte_sur(adresse) || adresse.front() == '-')
    return std::unexpected(fmt::format("L’adresse « {} » ne peut pas être ouverte.", adresse));
  return ouvrir_uri(std::string(adresse));
}

std::string uri_fichier(const fs::path& chemin) {
  gchar* u = g_filename_to_uri(chemin.c_str(), nullptr, nullptr);
  std::string r = u ? u : "";
  g_free(u);
  return r;
}

Resultat<void> ouvrir_chemin(const fs::path& chemin) {
  std::error_code ec;
  // With an error code, exists does not throw; a path that cannot be examined is reported as not
  // found.
  if (!chemin.is_absolute() || !fs::exists(chemin, ec))
    return std::unexpected(fmt::format("Le fichier « {} » est introuvable.", chemin.string()));
  auto uri = uri_fichier(chemin);
  if (uri.empty()) return std::unexpected(fmt::format("Le fichier « {} » est introuvable.", chemin.string()));
  return ouvrir_uri(uri);
}

namespace {

// One reveal in flight: the file manager first, then the desktop portal, each
// answered by a callback.
struct Revelation {
  // Allocated by reveler_chemin and passed as user data from one callback to the next. Each path
  // through them ends in a single call to finir, which frees it.
  fs::path chemin;
  std::string uri;
  std::function<void(Resultat<void>)> fin;
  GDBusConnection* connexion = nullptr;
  ~Revelation() {
    if (connexion) g_object_unref(connexion);
  }
};

void finir(Revelation* r, Resultat<void> issue) {
  // The callback is moved out first because it lives in the object being deleted; r must not be
  // used after finir.
  auto fin = std::move(r->fin);
  delete r;
  fin(std::move(issue));
}

Resultat<void> echec_revelation(const std::string& texte) {
  return std::unexpected(fmt::format("Le fichier ne peut pas être montré dans le gestionnaire de fichiers : {}", texte));
}

void portail_repond(GObject* source, GAsyncResult* res, gpointer p) {
  auto* r = static_cast<Revelation*>(p);
  GError* e = nullptr;
  GVariant* v = g_dbus_connection_call_with_unix_fd_list_finish(G_DBUS_CONNECTION(source), nullptr, res, &e);
  if (v) {
    g_variant_unref(v);
    return finir(r, {});
  }
  std::string texte = e ? e->message : "";
  g_clear_error(&e);
  finir(r, echec_revelation(texte));
}

// The desktop portal opens the folder holding the item.
void par_le_portail(Revelation* r) {
  // O_PATH gives a handle on the item without needing permission to read it, and O_CLOEXEC keeps
  // it out of programs started meanwhile.
  int fd = ::open(r->chemin.c_str(), O_PATH | O_CLOEXEC);
  if (fd < 0) return finir(r, echec_revelation(texte_systeme(errno)));
  GUnixFDList* liste = g_unix_fd_list_new_from_array(&fd, 1);  // takes the descriptor
  GVariantBuilder options;
  g_variant_builder_init(&options, G_VARIANT_TYPE("a{sv}"));
  // The "h" value 0 is an index into the descriptor list, not a descriptor. The call keeps its own
  // reference to the list, hence the unref below.
  g_dbus_connection_call_with_unix_fd_list(
      r->connexion, "org.freedesktop.portal.Desktop", "/org/freedesktop/portal/desktop",
      "org.freedesktop.portal.OpenURI", "OpenDirectory", g_variant_new("(sh@a{sv})", "", 0, g_variant_builder_end(&options)),
      nullptr, G_DBUS_CALL_FLAGS_NONE, 10000, liste, nullptr, portail_repond, r);
  g_object_unref(liste);
}

void gestionnaire_repond(GObject* source, GAsyncResult* res, gpointer p) {
  auto* r = static_cast<Revelation*>(p);
  GVariant* v = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), res, nullptr);
  // Any failure leads to the portal, be it no file manager on the bus or no answer within 10
  // seconds; its error text is dropped.
  if (!v) return par_le_portail(r);
  g_variant_unref(v);
  finir(r, {});
}

void bus_obtenu(GObject*, GAsyncResult* res, gpointer p) {
  auto* r = static_cast<Revelation*>(p);
  // The reference received here is released by the destructor of Revelation.
  r->connexion = g_bus_get_finish(res, nullptr);
  if (!r->connexion) return finir(r, std::unexpected(std::string("Le gestionnaire de fichiers est injoignable.")));
  // A local array is enough: g_variant_new copies the strings before the asynchronous call
  // returns.
  const gchar* uris[] = {r->uri.c_str(), nullptr};
  g_dbus_connection_call(r->connexion, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
                         "org.freedesktop.FileManager1", "ShowItems", g_variant_new("(^ass)", uris, ""), nullptr,
                         G_DBUS_CALL_FLAGS_NONE, 10000, nullptr, gestionnaire_repond, r);
}

}  // namespace

void reveler_chemin(const fs::path& chemin, std::function<void(Resultat<void>)> fin) {
  std::error_code ec;
  if (!chemin.is_absolute() || !fs::exists(chemin, ec))
    return fin(std::unexpected(fmt::format("Le fichier « {} » est introuvable.", chemin.string())));
  // The answers arrive through the main context that is the thread's default now, so that context
  // has to be running for fin to be called.
  g_bus_get(G_BUS_TYPE_SESSION, nullptr, bus_obtenu, new Revelation{chemin, uri_fichier(chemin), std::move(fin)});
}

}  // namespace velto::socle
