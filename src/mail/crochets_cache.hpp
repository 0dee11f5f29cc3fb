// What the mail commands ask of the mail cache and of the new-mail watcher.
// The cache fills these slots once at setup; until then every slot answers
// "no cache": nothing is muted, nothing is copied, changes are not recorded.
#pragma once

#include <functional>
#include <optional>
#include <string_view>
#include <vector>

#include "mail/enregistrements_mail.hpp"

namespace velto::mail {

struct CrochetsCacheMail {
  // The box's server is marked unresponsive.
  std::function<bool(std::string_view boite)> serveur_muet = [](std::string_view) { return false; };
  std::function<void(std::string_view boite)> marquer_serveur_muet = [](std::string_view) {};
  // The folder list the cache holds for the box, if any.
  std::function<std::optional<std::vector<MailFolderDto>>(std::string_view boite)> liste_dossiers_copiee =
      [](std::string_view) { return std::optional<std::vector<MailFolderDto>>(); };
  // A folder list was read from the server: the cache clears the box's
  // unresponsive mark, adds the box to its boxes to copy, stores the list when
  // it is switched on (waking its worker for a new box), and the watcher adds
  // the box to its watched boxes.
  std::function<void(std::string_view boite, const std::vector<MailFolderDto>& dossiers)> dossiers_lus =
      [](std::string_view, const std::vector<MailFolderDto>&) {};
  // A user change of the box (folders created, renamed, deleted…).
  std::function<void(std::string_view boite)> noter_changement = [](std::string_view) {};
};

// The process-wide slots (set at setup, before any command runs).
CrochetsCacheMail& crochets_cache_mail();

}  // namespace velto::mail
