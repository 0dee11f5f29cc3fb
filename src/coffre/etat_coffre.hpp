// The vault's status for the interface: the signed-in account lookup, the
// unlock session, the last synchronisation outcome, the status record with
// its short form, and their JSON writers.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "coffre/local/mod.hpp"
#include "commun/erreurs.hpp"
#include "commun/json.hpp"

namespace velto::coffre {

inline constexpr std::string_view TEXTE_AUCUN_COMPTE = "Aucun compte n’est connecté.";
inline constexpr std::string_view TEXTE_COFFRE_CHANGE = "Votre coffre a changé sur un autre appareil : rouvrez « Mon coffre ».";
inline constexpr std::string_view TEXTE_MAGASIN = "Trousseau du système (GNOME Keyring ou KWallet)";
// A failure text that starts so (23 bytes) is a cloud out of reach, shown as offline.
inline constexpr std::string_view PREFIXE_CLOUD_MUET = "Le Cloud ne répond pas";
inline constexpr std::chrono::milliseconds DUREE_SESSION{300000};
inline constexpr std::uint32_t ESSAIS_AVANT_BLOCAGE = 10;

enum class ModeSession : std::uint8_t { Code = 0, Compte = 1 };

// The signed-in account, or TEXTE_AUCUN_COMPTE (the session and the cached
// situation dropped), or the keyring's text.
Resultat<StoredAccount> compte_connecte();

void noter_deverrouillage(const StoredAccount& compte, ModeSession mode);
void verrouiller_session();
// Open for this vault and used less than DUREE_SESSION ago; anything else
// ends the session. `rafraichir` makes this a use.
bool session_active(const StoredAccount& compte, bool rafraichir);
// Opened with the account password less than DUREE_SESSION ago, whatever the use.
bool peut_redefinir(const StoredAccount& compte);

struct EtatSynchro {
  std::optional<std::uint64_t> derniere;
  bool hors_ligne = false;
  std::optional<std::string> erreur;
  bool operator==(const EtatSynchro&) const = default;
};

// A synchronisation's time, or its failure text.
void noter_resultat_synchro(const Resultat<std::uint64_t>& resultat);
EtatSynchro resultat_synchro();
void oublier_resultat_synchro_pour_essais();

struct EtatFeuille {
  bool en_attente = false;
  std::optional<std::string> a_faire;  // "migration", "absente", "nonConfirmee"
};

struct EtatCoffre {
  bool disponible = true;
  bool pret = true;
  std::string situation = "pret";
  bool par_feuille = false;
  bool code_defini = false;
  bool deverrouille = false;
  bool peut_redefinir = false;
  bool bloque = false;
  std::uint64_t attente_ms = 0;
  std::uint32_t essais_restants = 0;
  std::uint64_t nombre = 0;
  EtatFeuille feuille;
  EtatSynchro synchro;
  std::optional<std::string> erreur;
};

// The full status, or the short one for a vault new to this account or to
// join; with the sheet's clean-up as side effect.
Resultat<EtatCoffre> etat_coffre();
EtatCoffre etat_court(std::string_view situation, bool par_feuille, std::optional<std::string> erreur);

Json ecrire_etat_coffre(const EtatCoffre& etat);
Json ecrire_synchro_coffre(const EtatSynchro& etat);

// etat_coffre, its failure turned into the short status with `pret` false.
EtatCoffre coffre_etat();

}  // namespace velto::coffre
