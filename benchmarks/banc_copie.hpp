// What the mail-copy benchmarks share: the failure exit, the milliseconds
// since a start, and the session reserve given the box's password.
#pragma once

#include <chrono>
#include <cstdio>
#include <expected>
#include <string>
#include <string_view>

#include "mail/imap/reserve_imap.hpp"

namespace velto::bancs {

inline int echec(const std::string& quoi) {
  std::fprintf(stderr, "%s\n", quoi.c_str());
  return 1;
}

inline double ms_depuis(std::chrono::steady_clock::time_point debut) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - debut).count();
}

// Every session of the reserve logs in with `mot_de_passe`.
inline void connecter_avec(const std::string& mot_de_passe) {
  mail::DependancesReserve d;
  d.mot_de_passe = [mot_de_passe](std::string_view) {
    return std::expected<mail::MotDePasseImap, std::string>(mail::MotDePasseImap{mot_de_passe, false});
  };
  mail::reserve().changer_dependances(d);
}

}  // namespace velto::bancs
