// The URI schemes under which the window layer serves the application's own
// content and carries the bridge's calls.
#pragma once

#include <string_view>

namespace velto::configuration {

inline constexpr std::string_view SCHEME_APPLICATION = "velto";
inline constexpr std::string_view HOTE_APPLICATION = "localhost";
inline constexpr std::string_view SCHEME_PONT = "velto-ipc";

// The origin of the application's own pages.
inline constexpr std::string_view ORIGINE_APPLICATION = "velto://localhost";

}  // namespace velto::configuration
