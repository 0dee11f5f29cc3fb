// The desktop clipboard, as the non-graphical code sees it. The window layer
// installs the real one at start-up; tests install their own.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace velto::socle {

struct PressePapiers {
  // Any thread: runs `travail` on the GUI main context at priority 200 (the
  // default idle priority), at once when called on the GUI thread.
  std::function<void(std::function<void()>)> poster;
  // GUI thread: sets the text of the CLIPBOARD selection; true when it did.
  std::function<bool(const std::string&)> ecrire;
  // GUI thread: the text the CLIPBOARD selection holds, waited for; none when it holds no text.
  std::function<std::optional<std::string>()> lire;
  // Keeps `valeur` as managed application state, released after the exit event.
  std::function<void(std::shared_ptr<void>)> garder;
};

// The installed clipboard; each slot is empty until installed.
PressePapiers& presse_papiers();

}  // namespace velto::socle
