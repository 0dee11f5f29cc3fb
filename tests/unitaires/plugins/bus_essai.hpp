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

extern char** environ;

namespace velto::essais {

inline bool bus_session_present() { return std::getenv("DBUS_SESSION_BUS_ADDRESS") != nullptr; }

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
  // `modele`: a template name of dbusmock or the path of one of ours.
  FauxPair(const std::string& modele, const std::string& nom_bus, const std::string& journal = {}) : nom_(nom_bus) {
    std::vector<std::string> args{"/usr/bin/python3", "-m", "dbusmock", "--session", "-t", modele};
    if (!journal.empty()) {
      args.push_back("-l");
      args.push_back(journal);
    }
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    if (::posix_spawn(&pid_, argv[0], &fa, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&fa);
    for (int i = 0; i < 200 && pid_ > 0 && !nom_possede(nom_); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  ~FauxPair() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
      for (int i = 0; i < 100 && nom_possede(nom_); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  bool pret() const { return pid_ > 0 && nom_possede(nom_); }

 private:
  std::string nom_;
  pid_t pid_ = -1;
};

inline std::string modele_essai(const std::string& fichier) {
  return std::string(VELTO_DOSSIER_SOURCES) + "/tests/environnement/" + fichier;
}

// Waits until `condition` holds (or about five seconds went by).
template <typename F>
bool attendre(F condition) {
  for (int i = 0; i < 500; ++i) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return condition();
}

}  // namespace velto::essais
