// Desktop notifications over org.freedesktop.Notifications: sent with their
// actions; the click on an action and the closing come back to the sender.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "commun/erreurs.hpp"

namespace velto::socle {

struct Notification {
  std::string titre;
  std::string corps;
  std::string icone;  // icon name or file path; may be empty
  std::vector<std::pair<std::string, std::string>> actions;  // (key, label); "default" is a click on the bubble
  std::int32_t delai_ms = -1;                                 // -1: the server's choice
  bool son = true;                                            // false asks the server for silence
  // When set, the hints sent, exactly these (`son` and the desktop entry are
  // then not added); a hint holds a text or a boolean.
  std::optional<std::vector<std::pair<std::string, std::variant<std::string, bool>>>> indices = std::nullopt;
};

struct IssueNotification {
  enum class Genre { Action, Fermee } genre;
  std::string action;        // the action key, for Action
  std::uint32_t raison = 0;  // the server's reason, for Fermee
};

using SuiteNotification = std::function<void(const IssueNotification&)>;

// Sends the notification; `suite` (optional) is called once, on the bus
// thread, with the action chosen or the closing, whichever comes first.
Resultat<std::uint32_t> notifier(const Notification& n, SuiteNotification suite = {});

// The same, waiting for the outcome (for a short-lived thread per
// notification); nullopt when nothing came within `delai`, the notification's
// outcome being forgotten from then on.
Resultat<std::optional<IssueNotification>> notifier_et_attendre(const Notification& n,
                                                                 std::chrono::milliseconds delai);

Resultat<void> fermer_notification(std::uint32_t id);

// What the server says it can show (GetCapabilities), within the same 10 s as Notify.
Resultat<std::vector<std::string>> capacites_notifications();

// Notifications whose outcome someone still waits for (tests).
std::size_t suites_notifications_en_attente();

}  // namespace velto::socle
