// The places of emplacements.hpp are filled by the plugin files of this
// folder: greffon_*.cpp (the plugins, one a file), plugin_permissions.cpp (the rule
// for plugin operations) and zone_application.cpp (setup step, menu handler).
#include "shell/gui/emplacements.hpp"
