// Forgetting an account and moving its boxes to a new account key; the other
// subsystems take part in it through the slots of comptes/crochets_comptes.hpp.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <utility>

#include "commun/erreurs.hpp"
#include "comptes/credentials.hpp"
#include "comptes/crochets_comptes.hpp"

namespace velto::comptes {

// Signs out: sessions, old-mail memory, local mail copy, alerts, refused mark,
// the named account's secrets, then "account". Every step runs whatever the
// others did; the result is the keyring's text when the account password or
// "account" could not be deleted (callers that only forget ignore it). A NUL
// in either name is refused before any step, and nothing is forgotten.
Resultat<void> oublier_compte(std::string_view server, std::string_view username);
// Forgets the account's local data and secrets unless it is `autre`.
void oublier_donnees_si_autre(const StoredAccount& compte,
                              const std::optional<std::pair<std::string, std::string>>& autre);
void vider_cache_mail_local();
void reinitialiser_alertes();
// Every keyring entry of the account but "account": box passwords, box list,
// refusal list, account password. Each deletion is tried whatever the others
// did; the result tells whether the account password went.
Resultat<void> oublier_secrets_compte(const StoredAccount& compte);
void oublier_memoire_anciens_mails();
// Moves the added boxes and their passwords from one account key to another.
void deplacer_boites(const StoredAccount& depuis, const StoredAccount& vers);
// Whether this computer holds a vault of the account.
bool coffre_present(const StoredAccount& compte);

}  // namespace velto::comptes
