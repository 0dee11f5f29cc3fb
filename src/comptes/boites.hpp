// Added mail boxes and their passwords in the system keyring.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "commun/erreurs.hpp"

namespace velto::comptes {

enum class GenreEchecMotDePasse { Refuse, Absent };

struct EchecMotDePasse {
  GenreEchecMotDePasse genre;
  std::string texte;  // French sentence
};

struct MotDePasseBoite {
  std::string mot_de_passe;
  bool repli = false;  // the account password, used for the account's own box
};

// The box's own keyring entry; for the account's own address, the account
// password unless that box refused it.
std::expected<MotDePasseBoite, EchecMotDePasse> mot_de_passe_boite_ou_compte(std::string_view adresse);

// Saves an added box and its password.
Resultat<void> enregistrer_boite(std::string_view adresse, std::string_view mot_de_passe);

// Records that the server refused the account password for this box.
void noter_refus_repli(std::string_view adresse);

}  // namespace velto::comptes
