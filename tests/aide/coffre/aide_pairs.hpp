// The vault's peer cases: a private data folder with the real keyring, whose
// items of this application are removed before each case, and the vault lock
// held by util-linux flock (VELTO_FLOCK) in another process.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <libsecret/secret.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>

#include "aide/aide_commune.hpp"

namespace velto::coffre::essais {

class AvecDossier : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string modele = (std::filesystem::temp_directory_path() / "velto-coffre-pairs.XXXXXX").string();
    racine = ::mkdtemp(modele.data());
    donnees.emplace("XDG_DATA_HOME", (racine / "donnees").string());
    dossier = racine / "donnees" / "fr.veltosuite.desktop" / "coffre";
  }
  void TearDown() override {
    if (enfant > 0) ::waitpid(enfant, nullptr, 0);
    donnees.reset();
    std::error_code e;
    std::filesystem::remove_all(racine, e);
  }
  // Removes every item of the application from the session's keyring.
  static void vider_trousseau() {
    GHashTable* a = g_hash_table_new(g_str_hash, g_str_equal);
    g_hash_table_insert(a, const_cast<char*>("service"), const_cast<char*>("fr.veltosuite.desktop"));
    secret_password_clearv_sync(nullptr, a, nullptr, nullptr);
    g_hash_table_unref(a);
  }
  // `flock coffre.verrou sleep SECONDS` in another process, once it holds the lock.
  void tenir_verrou(const char* secondes) {
    std::string outil = velto::essais::env("VELTO_FLOCK"), verrou = (dossier / "coffre.verrou").string();
    const char* argv[] = {outil.c_str(), verrou.c_str(), "sleep", secondes, nullptr};
    ASSERT_EQ(::posix_spawn(&enfant, outil.c_str(), nullptr, nullptr, const_cast<char**>(argv), environ), 0);
    const bool tenu = velto::essais::attendre([&] {
      int fd = ::open(verrou.c_str(), O_RDONLY | O_CLOEXEC);
      bool oui = fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) != 0;
      if (fd >= 0) ::close(fd);
      return oui;
    });
    ASSERT_TRUE(tenu) << "flock never held the lock";
  }
  std::filesystem::path racine, dossier;
  std::optional<velto::essais::Variable> donnees;
  pid_t enfant = -1;
};

}  // namespace velto::coffre::essais
