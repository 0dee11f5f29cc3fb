// Where the vault of an account lives: its identity and id, its folder and
// files, the recovery sheet's path, the lock around every change of the file,
// and the account password the vault's cloud requests use.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>

#include "commun/erreurs.hpp"
#include "commun/temps.hpp"
#include "commun/verrou_fichier.hpp"
#include "comptes/credentials.hpp"

namespace velto::coffre {

namespace fs = std::filesystem;
using comptes::StoredAccount;

inline constexpr std::string_view TEXTE_DOSSIER_INTROUVABLE = "Dossier de l’utilisateur introuvable.";
inline constexpr std::string_view TEXTE_COFFRE_OCCUPE = "Le coffre est occupé, réessayez.";
inline constexpr std::string_view TEXTE_MOT_DE_PASSE_INTROUVABLE =
    "Le mot de passe du compte est introuvable : reconnectez-vous.";

inline constexpr std::string_view NOM_DOSSIER_COFFRE = "coffre";
inline constexpr std::string_view NOM_FICHIER_VERROU = "coffre.verrou";
inline constexpr std::string_view EXTENSION_COFFRE = ".coffre";
inline constexpr std::string_view NOM_DOSSIER_FEUILLES = "feuille-de-secours";
inline constexpr std::string_view NOM_FEUILLE_PDF = "Feuille de secours VeltoSuite.pdf";

// The lock is polled, never waited on: one try every PAS_VERROU, for the
// mutex and then the file lock, within one budget of whole seconds.
inline constexpr std::chrono::milliseconds PAS_VERROU{50};
inline constexpr std::chrono::seconds BUDGET_VERROU{3};

// The open vault: the account and the 32-byte key this device holds for it.
struct CoffreOuvert {
  StoredAccount compte;
  std::string cle;
};

// The account's name as a sheet prints it: coffre_sous when set, else the user name.
std::string nom_connecte(const StoredAccount& compte);
// Server exactly as stored, "|", then nom_connecte.
std::string identite_coffre(const StoredAccount& compte);
// The first 16 bytes of SHA-256 of the identity, as 32 lower-case hex digits.
std::string id_coffre(const StoredAccount& compte);

// (XDG data folder)/fr.veltosuite.desktop/coffre; creates nothing.
Resultat<fs::path> dossier_coffre();
// <vault folder>/<id>.coffre
Resultat<fs::path> chemin_fichier_coffre(const StoredAccount& compte);
// True when the path's metadata can be read.
bool chemin_existe(const fs::path& chemin);
// Deletes the file, then its folder when that is now empty; every error ignored.
void supprimer_fichier(const fs::path& chemin);
// <cache>/fichiers/feuille-de-secours/<id>/Feuille de secours VeltoSuite.pdf;
// no folder under "fichiers" is made.
Resultat<fs::path> chemin_feuille_pdf(const StoredAccount& compte);

// The account with its Basic value, when it is the signed-in account with a
// stored password the cloud has not refused; TEXTE_MOT_DE_PASSE_INTROUVABLE
// otherwise, or the keyring's text.
Resultat<comptes::ContexteCompte> mot_de_passe_compte(const StoredAccount& compte,
                                                      comptes::Lecture lecture = comptes::Lecture::Directe);

// Held for a whole read-modify-write of the vault file: the process-wide mutex
// and, where the file system has locks, an exclusive flock on coffre.verrou.
// Releasing closes the descriptor first, then lets the mutex go.
class GardeCoffre {
 public:
  GardeCoffre(std::unique_lock<std::mutex> mutex, int fd) : mutex_(std::move(mutex)), fd_(fd) {}
  GardeCoffre(GardeCoffre&& autre) noexcept;
  GardeCoffre& operator=(GardeCoffre&&) = delete;
  GardeCoffre(const GardeCoffre&) = delete;
  ~GardeCoffre();
  // False for the mutex-only guard of a file system without flock.
  bool verrou_fichier() const { return fd_ >= 0; }

 private:
  std::unique_lock<std::mutex> mutex_;
  int fd_;
};

// How the lock measures its budget and waits between tries (tests drive both).
struct AttenteVerrou {
  const Horloge& horloge = horloge_systeme();
  std::function<void(std::chrono::milliseconds)> dormir;  // empty: the thread sleeps
};

// Makes the vault folder (0700) and coffre.verrou (0600), then takes both
// locks; TEXTE_COFFRE_OCCUPE when either is still held once the budget is
// spent, "Coffre : {}" when the folder or the file cannot be made or flock
// fails otherwise.
Resultat<GardeCoffre> verrou_coffre(const AttenteVerrou& attente = {});

// "Coffre : " and the system's words for errno `e`.
std::string erreur_coffre(int e);

// Tests: while one lives, flock answers ENOSYS as on a file system without
// locks (the one switch of commun/verrou_fichier, which the vault's lock uses).
using FlockAbsentPourEssais = SansFlockPourEssais;

}  // namespace velto::coffre
