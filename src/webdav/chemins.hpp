// Path text shared by the cloud's callers: the trailing-slash trim.
#pragma once

#include <string_view>

namespace velto::webdav {

// The text without its trailing "/" (all of them).
inline std::string_view rogner_barres_finales(std::string_view s) {
  while (s.ends_with('/')) s.remove_suffix(1);
  return s;
}

}  // namespace velto::webdav
