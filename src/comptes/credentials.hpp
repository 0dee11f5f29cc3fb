// The signed-in account: its record in the keyring entry "account", its keys,
// its HTTP Basic value, its context, and the mark of a refused account.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "commun/erreurs.hpp"
#include "commun/json.hpp"
#include "comptes/credentials_trousseau.hpp"

namespace velto::comptes {

inline constexpr std::string_view ENTREE_COMPTE = "account";
inline constexpr std::string_view ENTREE_VEILLE = "account-veille";
inline constexpr std::string_view TEXTE_AUCUN_COMPTE_CONNECTE = "Aucun compte n’est connecté sur cet ordinateur.";

struct StoredAccount {
  std::string server;
  std::string username;
  std::string display_name;
  std::string user_id;
  std::string coffre_sous;  // user name under which this computer's vault was made, when it differs
  bool operator==(const StoredAccount&) const = default;
};

// Readers: an object with the five members in any order (`server` and
// `username` required, strings only, unknown members skipped), or an array of
// two to five strings in member order. Refusals give a French text.
Resultat<StoredAccount> compte_depuis_json(const Json& valeur);
Resultat<StoredAccount> lire_compte_json(std::string_view texte);

// The compact object: server, username, display_name, user_id, then
// coffre_sous only when it is not empty.
Json ecrire_compte_json(const StoredAccount& compte);
Resultat<std::string> compte_en_json(const StoredAccount& compte);
// null for none (command replies).
Json ecrire_compte_optionnel(const std::optional<StoredAccount>& compte);

// "account" or "account-veille": the record, nullopt when absent, or the
// keyring's or the reader's text.
Resultat<std::optional<StoredAccount>> lire_compte_stocke(std::string_view entree,
                                                          Lecture lecture = Lecture::Directe);
// Writes the record as JSON into the entry.
Resultat<void> ecrire_compte_stocke(std::string_view entree, const StoredAccount& compte);

// Byte for byte equality of server and user name.
bool meme_compte(const StoredAccount& compte, std::string_view server, std::string_view username);

// Account key: server, "|", user name, exactly as given.
std::string cle_brute(std::string_view server, std::string_view username);
std::string cle_compte(const StoredAccount& compte);
// Normalised key: server trimmed of white space then of every trailing "/",
// "|", user name trimmed. Names no keyring entry.
std::string cle_trousseau_compte(std::string_view server, std::string_view username);

// "Basic " and base64 of "user:password"; nullopt when the account is marked
// refused or has no stored password.
Resultat<std::optional<std::string>> autorisation_basic(std::string_view server, std::string_view username,
                                                        Lecture lecture = Lecture::Directe);
// The Basic value of the stored account when it is (server, username).
Resultat<std::optional<std::string>> compte_correspondant(std::string_view server, std::string_view username,
                                                          Lecture lecture = Lecture::Directe);

struct ContexteCompte {
  StoredAccount compte;
  std::string autorisation;  // Basic value
  std::string cle;           // normalised key
};
// The signed-in account with a usable password; never an error.
std::optional<ContexteCompte> compte_courant();
// The account key of the stored account, or "Aucun compte n’est connecté sur cet ordinateur.".
Resultat<std::string> cle_compte_courant();
// The trimmed user_id when it holds "@", else the user name.
std::string adresse_du_compte(const StoredAccount& compte);

// The process-wide mark of the account whose credentials the cloud refused.
void marquer_compte_refuse(std::string_view server, std::string_view username);
void oublier_refus_compte();

}  // namespace velto::comptes
