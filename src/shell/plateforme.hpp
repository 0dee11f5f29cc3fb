// What the shell tells the interface about the platform: the distribution
// version, the record of platform_info and the tray tooltip for unread mail.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "commun/json.hpp"

namespace velto::shell {

// The distribution version from the output of "lsb_release -a" and the text of
// /etc/os-release (either may be empty): "{major}.{minor}.{patch}" for a
// numbered release, "Rolling Release" (with " ({label})" when the release has a
// code name), the distribution's own text when it is not numeric, "Unknown".
std::string version_distribution(std::string_view sortie_lsb_release, std::string_view os_release);

// The same, asking this system (runs lsb_release, reads /etc/os-release).
std::string version_distribution_du_systeme();

// The reply of platform_info, keys in their fixed order.
Json info_plateforme(const std::string& version_os, const std::string& version_application, bool zone);

// "VeltoSuite", "VeltoSuite — 1 message non lu", "VeltoSuite — {n} messages non lus".
std::string info_bulle_non_lus(std::uint32_t nombre);

}  // namespace velto::shell
