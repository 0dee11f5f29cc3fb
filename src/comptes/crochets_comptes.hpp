// The slots through which the mail sessions, the mail cache, the new-mail
// alerts, the old-mail import and the vault take part in the accounts' changes.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "comptes/credentials.hpp"

namespace velto::comptes {

// Filled once at start-up by the subsystems that own these states, before any
// command runs; an empty slot does nothing (answers false, or no path).
struct CrochetsComptes {
  // Mail cache, when its context is set up in this process: empties the set of
  // boxes to copy, closes and deletes the local copy. Answers whether the
  // context exists (the key entry "cache-mail" is then deleted).
  std::function<bool()> fermer_copie_locale;
  // Mail cache: forgets one box (address trimmed) and its cached folders.
  std::function<void(const std::string& adresse)> retirer_boite_du_cache;
  // Alerts, when their context is set up: watched boxes, INBOX states, last
  // attempts and the (box, folder) shown, each emptied under its own lock.
  std::function<void()> reinitialiser_alertes;
  // Alerts: forgets one box (address trimmed).
  std::function<void(const std::string& adresse)> retirer_boite_des_alertes;
  // Old-mail import: empties its four tables and advances its generation.
  std::function<void()> oublier_memoire_anciens_mails;
  // Vault: whether a decodable key ("coffre-cle:" / "coffre-cle-ancienne:" and
  // the vault id) of this account is in the keyring.
  std::function<bool(const StoredAccount&)> cle_coffre_presente;
  std::function<bool(const StoredAccount&)> ancienne_cle_coffre_presente;
  // Vault: whether the account's vault file is on this computer.
  std::function<bool(const StoredAccount&)> fichier_coffre_present;
  // Mail sessions: closes the kept IMAP sessions of one box (the address as
  // given) or, without one, of every box.
  std::function<void(const std::optional<std::string>& adresse)> oublier_sessions;
};

CrochetsComptes& crochets_comptes();

// Closes the kept mail sessions of `adresse`, or of every box.
void oublier_sessions_mail(const std::optional<std::string>& adresse);

}  // namespace velto::comptes
