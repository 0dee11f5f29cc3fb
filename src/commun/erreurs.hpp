// Errors are values. Most commands answer a French sentence alone; the mail
// client, the mail cache's background work and the old-mail import answer a
// code, a colon and a blank, then the sentence.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include <fmt/format.h>

namespace velto {

template <typename T>
using Resultat = std::expected<T, std::string>;

inline std::string erreur_codee(std::string_view code, std::string_view phrase) {
  return fmt::format("{}: {}", code, phrase);
}

}  // namespace velto
