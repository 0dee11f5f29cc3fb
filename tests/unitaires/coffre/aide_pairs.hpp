// The vault's peer cases: a private data folder with the real keyring, whose
// items of this application are removed before each case.
#pragma once

#include <gtest/gtest.h>
#include <libsecret/secret.h>
#include <stdlib.h>

#include <filesystem>
#include <optional>
#include <string>

#include "../aide_commune.hpp"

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
  std::filesystem::path racine, dossier;
  std::optional<velto::essais::Variable> donnees;
};

}  // namespace velto::coffre::essais
