/*
 * Reports the tray as absent and ignores tooltip texts.
 */
#include "shell/zone_notification.hpp"

namespace velto::shell {

bool zone_notification_disponible() { return false; }
void definir_info_bulle_zone(const std::string&) {}

}  // namespace velto::shell
