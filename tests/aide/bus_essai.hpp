// Helpers of the tests that need the session bus and fake peers on it.
#pragma once

#include <fcntl.h>
#include <gio/gio.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "aide/aide_commune.hpp"
#include "chemins_essais.hpp"

extern char** environ;

namespace velto::essais {

// Gives this test process a session bus of its own (once, before any use of
// the bus), so that tests running side by side never compete for the same
// well-known name. False when the environment has no session bus at all.
inline bool bus_session_present() {
  static const bool present = [] {
    if (std::getenv("DBUS_SESSION_BUS_ADDRESS") == nullptr) return false;
    int tube[2];
    if (::pipe2(tube, O_CLOEXEC) != 0) return false;
    std::string adresse_fd = "--print-address=3";
    // The test environment's configuration, whose buses start no keyring.
    std::string configuration = "--session";
    if (const char* espace = std::getenv("VELTO_ESPACE")) {
      const std::string conf = std::string(espace) + "/bus/session.conf";
      if (::access(conf.c_str(), R_OK) == 0) configuration = "--config-file=" + conf;
    }
    std::vector<std::string> args{"dbus-daemon", configuration, "--nofork", adresse_fd};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, tube[1], 3);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    static pid_t pid = -1;
    int rc = ::posix_spawnp(&pid, "dbus-daemon", &fa, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    ::close(tube[1]);
    if (rc != 0) {
      ::close(tube[0]);
      return false;
    }
    std::string adresse;
    char c;
    while (::read(tube[0], &c, 1) == 1 && c != '\n') adresse += c;
    ::close(tube[0]);
    if (adresse.empty()) return false;
    ::setenv("DBUS_SESSION_BUS_ADDRESS", adresse.c_str(), 1);
    std::atexit([] {
      if (pid > 0) ::kill(pid, SIGTERM);
    });
    return true;
  }();
  return present;
}

inline GDBusConnection* connexion_essai() { return g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr); }

inline bool nom_possede(const std::string& nom) {
  GDBusConnection* c = connexion_essai();
  if (!c) return false;
  GVariant* r = g_dbus_connection_call_sync(c, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                            "NameHasOwner", g_variant_new("(s)", nom.c_str()), G_VARIANT_TYPE("(b)"),
                                            G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
  gboolean b = FALSE;
  if (r) {
    g_variant_get(r, "(b)", &b);
    g_variant_unref(r);
  }
  g_object_unref(c);
  return b;
}

// A python3-dbusmock peer on the session bus, stopped when it goes out of scope.
class FauxPair {
 public:
  // `modele`: a template name of dbusmock or the path of one of ours;
  // `parametres`: the template's parameters, a JSON object (none when empty).
  FauxPair(const std::string& modele, const std::string& nom_bus, const std::string& journal = {},
           const std::string& parametres = {})
      : nom_(nom_bus) {
    std::vector<std::string> args{"/usr/bin/python3", "-m", "dbusmock", "--session", "-t", modele};
    if (!journal.empty()) {
      args.push_back("-l");
      args.push_back(journal);
    }
    if (!parametres.empty()) {
      args.push_back("-p");
      args.push_back(parametres);
    }
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    if (::posix_spawn(&pid_, argv[0], &fa, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&fa);
    if (pid_ > 0) attendre([this] { return nom_possede(nom_); });
  }
  ~FauxPair() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
      attendre([this] { return !nom_possede(nom_); });
    }
  }
  bool pret() const { return pid_ > 0 && nom_possede(nom_); }

 private:
  std::string nom_;
  pid_t pid_ = -1;
};

inline std::string modele_essai(const std::string& fichier) {
  return velto::essais::dossier_sources() + "/tests/environnement/" + fichier;
}

}  // namespace velto::essais
