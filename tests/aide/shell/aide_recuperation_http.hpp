// A fresh folder of this process under the temporary folder, for the cookie
// files of the interface's HTTP client in the unit and the peer cases.
#pragma once

#include <unistd.h>

#include <filesystem>
#include <string_view>

#include <fmt/format.h>

namespace velto::shell::essais {

inline std::filesystem::path dossier_essai(std::string_view nom) {
  auto d = std::filesystem::temp_directory_path() / fmt::format("velto-{}-{}", nom, ::getpid());
  std::filesystem::remove_all(d);
  std::filesystem::create_directories(d);
  return d;
}

}  // namespace velto::shell::essais
