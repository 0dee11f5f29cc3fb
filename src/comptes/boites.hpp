// Added mail boxes and their passwords in the system keyring.
#pragma once

#include <expected>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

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

// Same box: same length, equal once ASCII A-Z are lowered.
bool meme_boite(std::string_view a, std::string_view b);

// Entry names of the signed-in account: "mail|{key}|{address}", "mail-accounts|{key}".
Resultat<std::string> cle_trousseau_boite(std::string_view adresse);
Resultat<std::string> cle_liste_boites();
std::string nom_liste_boites(std::string_view cle);
std::string nom_boite(std::string_view cle, std::string_view adresse);
std::string nom_refus_repli(std::string_view cle);

// The added boxes of the signed-in account (empty without one).
Resultat<std::vector<std::string>> lister_boites_enregistrees();
// The list stored under an account key; every failure gives the empty list.
std::vector<std::string> lire_liste_boites_de(std::string_view cle);
Resultat<void> ecrire_liste_boites(const std::vector<std::string>& adresses);
std::vector<std::string> lire_refus_repli();
// Deletes the entry when the list is empty.
Resultat<void> ecrire_refus_repli(const std::vector<std::string>& adresses);
void retirer_refus_repli(std::string_view adresse);
// The compact JSON array of the addresses.
std::string liste_en_json(const std::vector<std::string>& adresses);
// A JSON array of strings, or the reader's text.
Resultat<std::vector<std::string>> lire_liste_json(std::string_view texte);

// Removes an added box: sessions, mail cache, alerts, password, refusal, list.
Resultat<void> supprimer_boite(std::string_view adresse);

// Held around every read-modify-write of a box list or refusal list, by
// every thread, so that concurrent changes never lose one another. Recursive;
// while it is held, the holder's keyring calls never turn the GUI main context,
// so no other command of that thread can take it again in the middle.
class VerrouListes {
 public:
  void lock();
  void unlock();

 private:
  std::recursive_mutex m_;
};
VerrouListes& verrou_listes_boites();
// verrou_listes_boites() held for a scope.
using GardeListes = std::lock_guard<VerrouListes>;

void enregistrer_commandes_boites();

}  // namespace velto::comptes
