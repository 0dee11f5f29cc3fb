// The reserve of open IMAP sessions: logged-in sessions kept after use and
// handed out again to later work on the same box with the same password
// (checked by NOOP first, which also brings a mailbox left open up to date:
// the receipts search counts on it), at most 2 per box and 8 in all, reusable
// while idle for less than 180 s; what it no longer wants is logged out on
// short background threads, and a cleaner thread logs out idle sessions every
// 30 s.
//
// Contract for callers: every handle obtained is ended by exactly one call,
// `rendre_session` after the work succeeded (or after a BAD/NO the command
// chooses to ignore), `fermer_session` after any other failure.
//
//   auto h = obtenir_session(utilisateur);
//   if (!h) return std::unexpected(h.error());
//   auto r = travail(*h->session);
//   if (r) rendre_session(std::move(*h)); else fermer_session(std::move(*h));
//
// The reserve's lock is held only for list operations, never during network
// I/O and never together with the lock of the refused pairs.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <expected>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "commun/temps.hpp"
#include "mail/imap/connexion_imap.hpp"

namespace velto::mail {

// A session held by a caller between `obtenir_session` and the end of its work.
struct PoigneeSession {
  std::string cle;              // user key
  std::uint64_t empreinte = 0;  // fingerprint of (user, password)
  SessionImap session;
};

struct ReglagesReserve {
  std::size_t max_par_cle = 2;
  std::size_t max_total = 8;
  std::chrono::seconds repos_max{180};  // reusable while idle for fewer whole seconds
  std::chrono::milliseconds periode_nettoyage{30'000};
  std::chrono::milliseconds delai_noop{5'000};
  std::chrono::milliseconds delai_echanges{45'000};
  std::chrono::milliseconds delai_logout{3'000};
};

// What the reserve needs from outside (replaced in tests).
struct DependancesReserve {
  std::function<std::expected<MotDePasseImap, std::string>(std::string_view)> mot_de_passe = mot_de_passe_imap;
  // A text alone (ResultatSession) converts: a failure without a kind.
  std::function<SessionOuErreur(std::string_view, std::string_view, bool)> connecter = connecter_imap_genre;
  std::function<void(const std::optional<std::string>&)> oublier_refus = oublier_refus_connus;
};

class Reserve {
 public:
  explicit Reserve(const Horloge& horloge = horloge_systeme(), ReglagesReserve reglages = {},
                   DependancesReserve dependances = {});
  ~Reserve();  // stops the cleaner (the process-wide reserve is never destroyed)
  Reserve(const Reserve&) = delete;
  Reserve& operator=(const Reserve&) = delete;

  std::expected<PoigneeSession, std::string> obtenir_session(std::string_view utilisateur);
  // The same with the kind of an IMAP failure of the greeting or LOGIN beside the text.
  std::expected<PoigneeSession, ErreurMail> obtenir_session_genre(std::string_view utilisateur);
  // A checked pooled session for (key, fingerprint), or nullopt.
  std::optional<SessionImap> prendre_en_reserve(const std::string& cle, std::uint64_t empreinte);
  void rendre_session(PoigneeSession poignee);
  void oublier_sessions(const std::optional<std::string>& utilisateur);

  // Replaces what the reserve asks of outside (tests, before any use).
  void changer_dependances(DependancesReserve d);

  std::size_t taille() const;
  std::size_t taille_pour(std::string_view cle) const;

 private:
  struct Entree {
    SessionImap session;
    std::string cle;
    std::uint64_t empreinte;
    std::chrono::steady_clock::time_point dernier_usage;
  };
  std::vector<SessionImap> retirer_perimees(std::chrono::steady_clock::time_point maintenant);
  void deconnecter_en_arriere_plan(std::vector<SessionImap> sessions);
  void boucle_nettoyage();

  const Horloge& horloge_;
  ReglagesReserve reglages_;
  DependancesReserve dependances_;
  mutable std::mutex verrou_;
  std::deque<Entree> entrees_;  // in the order sessions were given back
  bool nettoyeur_demarre_ = false;
  bool arret_ = false;
  std::condition_variable reveil_;
  std::thread* nettoyeur_ = nullptr;
};

// The process-wide reserve (real clock and durations).
Reserve& reserve();

std::expected<PoigneeSession, std::string> obtenir_session(std::string_view utilisateur);
std::expected<PoigneeSession, ErreurMail> obtenir_session_genre(std::string_view utilisateur);
void rendre_session(PoigneeSession poignee);
// Closes without LOGOUT: shuts both directions of the socket down, releases it.
void fermer_session(PoigneeSession poignee);
void fermer_session(SessionImap session);
// Receive time-out of 3 s, LOGOUT, failures ignored, then released.
void deconnecter_session(SessionImap session, std::chrono::milliseconds delai = std::chrono::seconds(3));

// Logs out, in the background, every pooled session of one box (its address)
// or of every box (nullopt), and forgets the refused pairs that go with them.
void oublier_sessions(const std::optional<std::string>& adresse);
// Hangs that forgetting on the accounts' slot; once at setup.
void brancher_crochets_comptes();

}  // namespace velto::mail
