// Signing in and out, renaming, recovering, the sleeping account, and the
// commands of the interface that do it.
#pragma once

#include <string_view>

#include "commun/erreurs.hpp"
#include "comptes/credentials.hpp"

namespace velto::comptes {

inline constexpr std::string_view TEXTE_SANS_BIOMETRIE = "Aucune vérification biométrique sur ce système.";

// Signs the account in: its password under the account key, the record in
// "account"; an account it replaces, and a sleeping one, lose their local
// data and secrets unless they are this same account.
Resultat<void> enregistrer_compte(StoredAccount compte, std::string_view mot_de_passe);

// No biometric check exists on this system.
Resultat<void> verification_biometrique(std::string_view raison);

void enregistrer_commandes_credentials();

}  // namespace velto::comptes
