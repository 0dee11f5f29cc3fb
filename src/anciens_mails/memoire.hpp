// The old-mail memory of refused passwords, waits and measured boxes, kept only
// in memory and keyed by HMAC under a per-process random key, and the lock that
// lets one measurement run at a time.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "anciens_mails/mod.hpp"
#include "commun/erreurs.hpp"
#include "commun/temps.hpp"

namespace velto::anciens_mails {

// One folder of a measured mailbox.
struct MesureDossier {
  std::string nom;
  std::uint64_t messages = 0;
  std::optional<std::uint64_t> octets;  // only when every message was measured
  bool compte = false;
  std::optional<std::string> raison;    // "doublon-gmail", "illisible" or none
  bool operator==(const MesureDossier&) const = default;
};

// The measurement of an old mailbox.
struct MesureBoite {
  std::uint64_t messages = 0;
  std::uint64_t octets = 0;
  bool exact = false;
  std::vector<MesureDossier> dossiers;
  std::vector<std::uint64_t> octetsParMois;  // element 0: the current month
  std::optional<std::string> plusAncien;     // "YYYY-MM"
  bool operator==(const MesureBoite&) const = default;
};

using CleMemoire = std::array<std::uint8_t, 32>;
using Instant = std::chrono::steady_clock::time_point;

inline constexpr std::size_t OCTETS_CLE_MEMOIRE = 32;
inline constexpr std::chrono::seconds DUREE_REFUS{900};        // a refused password, and refusals leading to a wait
inline constexpr std::chrono::seconds DUREE_ATTENTE{900};      // no password sent to the mailbox
inline constexpr std::chrono::seconds DUREE_MESURE_RETENUE{1799};  // whole seconds a measurement stays valid
// The two consumer domains of the Gmail entry, in the table's order; the first
// stands for both.
inline constexpr std::array<std::string_view, 2> DOMAINES_GMAIL = {"gmail.com", "googlemail.com"};

// The address as the memory identifies one mailbox: trimmed of Unicode
// White_Space, in lower case; at a Gmail consumer domain, the local part
// without its "+" tag and dots, at the first domain. None only when ICU fails.
std::optional<std::string> normaliser_adresse_memoire(std::string_view adresse);

// Draws the memory's key bytes into `sortie`; false when the source failed.
using TirageCle = std::function<bool(std::span<std::uint8_t> sortie)>;
// The system's random source (RAND_bytes, checked).
bool tirage_systeme(std::span<std::uint8_t> sortie);

class MemoireAnciensMails {
 public:
  // A memory whose key comes from `tirage`, or erreur_generique() when that fails.
  static Resultat<std::unique_ptr<MemoireAnciensMails>> creer(const Horloge& horloge, const TirageCle& tirage);

  // The memory's mutex: every call below is made under it.
  ~MemoireAnciensMails();
  MemoireAnciensMails(const MemoireAnciensMails&) = delete;
  MemoireAnciensMails& operator=(const MemoireAnciensMails&) = delete;

  std::mutex& verrou() { return verrou_; }
  const Horloge& horloge() const { return horloge_; }

  // Keys of a mailbox (admitted host and address) and of one password for it;
  // erreur_generique() when the address cannot be normalised or HMAC fails.
  Resultat<CleMemoire> cle_source(std::string_view hote, std::string_view adresse) const;
  Resultat<CleMemoire> cle_essai(std::string_view hote, std::string_view adresse, const MotDePasse& mot_de_passe) const;

  // Before a measurement: deja_refuse (naming `hote`) for a password refused
  // less than 900 s ago, attendre while the mailbox waits; else the number of
  // times the memory was emptied, to give back to memoire_refus / retenir_mesure.
  Resultat<std::uint64_t> controler_avant_mesure(const CleMemoire& source, const CleMemoire& essai,
                                                 std::string_view hote);

  // After a measurement, recorded only when the memory was not emptied since
  // `effacements_lus`; answer whether it was.
  bool memoire_refus(const CleMemoire& source, const CleMemoire& essai, std::uint64_t effacements_lus, Instant maintenant);
  bool retenir_mesure(const CleMemoire& source, const CleMemoire& essai, const MesureBoite& mesure,
                      std::uint64_t effacements_lus, Instant maintenant);

  // The retained measurement of the mailbox (of this password when given), or a_tester.
  Resultat<MesureBoite> mesure_retenue(const CleMemoire& source, const CleMemoire* essai, Instant maintenant);
  void oublier_mesure_retenue(const CleMemoire& source);

  // Empties the four tables and counts one more emptying.
  void vider();
  std::uint64_t effacements() const { return effacements_; }

 private:
  struct BoiteTestee {
    MesureBoite mesure;
    Instant reussie_a;
    CleMemoire essai;
  };
  MemoireAnciensMails(const Horloge& horloge, std::string cle) : horloge_(horloge), cle_(std::move(cle)) {}

  const Horloge& horloge_;
  std::string cle_;
  std::mutex verrou_;
  std::map<CleMemoire, Instant> essais_refuses_;
  std::map<CleMemoire, std::vector<Instant>> refus_par_source_;
  std::map<CleMemoire, Instant> attentes_;
  std::map<CleMemoire, BoiteTestee> boites_testees_;
  std::uint64_t effacements_ = 0;
};

// The process's memory, created on first access with the system's random
// source and clock; erreur_generique() for the rest of the process when the
// source failed.
Resultat<MemoireAnciensMails*> memoire_anciens_mails();

// Empties the process's memory (nothing when it is unavailable).
void oublier_memoire_anciens_mails();

// The process-wide measurement lock, never waited for.
extern std::mutex VERIFICATION_EN_COURS;
// Takes VERIFICATION_EN_COURS at once, or answers occupe when it is held.
Resultat<std::unique_lock<std::mutex>> prendre_verification();

// Fills the accounts' slot through which forgetting the account empties the memory.
void installer_anciens_mails();

}  // namespace velto::anciens_mails
