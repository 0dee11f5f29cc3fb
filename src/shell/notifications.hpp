// Desktop notifications over org.freedesktop.Notifications: sent with their
// actions; the click on an action and the closing come back to the sender.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "commun/erreurs.hpp"

namespace velto::shell {

struct Notification {
  std::string titre;
  std::string corps;
  std::string icone;  // icon name or file path; may be empty
  std::vector<std::pair<std::string, std::string>> actions;  // (key, label); "default" is a click on the bubble
  std::int32_t delai_ms = -1;                                 // -1: the server's choice
  bool son = true;                                            // false asks the server for silence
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
// notification); nullopt when nothing came within `delai`.
Resultat<std::optional<IssueNotification>> notifier_et_attendre(const Notification& n,
                                                                 std::chrono::milliseconds delai);

Resultat<void> fermer_notification(std::uint32_t id);

}  // namespace velto::shell
