// The shell's own commands: platform facts, the unread badge, showing and
// focusing windows, quitting, keeping the screen awake. The window layer gives
// them its window operations; each operation is fire-and-forget.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace velto::shell {

struct OperationsShell {
  std::function<bool(std::string_view label)> existe;
  std::function<void(std::string_view label)> montrer;
  std::function<void(std::string_view label)> deminimiser;
  std::function<void(std::string_view label)> focus;
  // nullopt removes the badge.
  std::function<void(std::string_view label, std::optional<std::int64_t> nombre)> badge;
  std::function<void(const std::string& texte)> info_bulle;
  std::function<bool()> zone_disponible;
  std::function<void(int code)> quitter;
  std::function<std::string()> version_os;
  std::string version_application;
};

// Wires platform_info, set_unread_badge, ready_to_show, focus_main_window,
// quitter_l_application and garder_ecran_allume.
void enregistrer_commandes_shell(OperationsShell operations);

// Shows, unminimizes and focuses window "main" when it exists.
void montrer_fenetre_principale(const OperationsShell& operations);

}  // namespace velto::shell
