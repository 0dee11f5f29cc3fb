// The tray icon, as the rest of the shell sees it.
#pragma once

#include <string>

namespace velto::shell {

// Whether a status-notifier watcher is on the session bus (looked up once).
bool zone_notification_disponible();

// Sets the tooltip of the tray icon, when there is one.
void definir_info_bulle_zone(const std::string& texte);

}  // namespace velto::shell
