/*
 * Keeps idle IMAP sessions for reuse, matched by a user key and a credential fingerprint. A caller
 * obtains a handle, which holds either a pooled session that still answers NOOP or a new
 * connection, and gives it back when done; a lent session is absent from entrees_. verrou_ guards
 * entrees_, dependances_ and arret_, and is released before network exchanges. Sessions leave the
 * pool by idle age, by the limits per key and in total, or when a user is forgotten.
 */
#include "mail/imap/reserve_imap.hpp"

#include <algorithm>

#include "comptes/oubli.hpp"

namespace velto::mail {

namespace {

void deconnecter_tout(std::vector<SessionImap> sessions, std::chrono::milliseconds delai) {
  for (auto& s : sessions) deconnecter_session(std::move(s), delai);
}

}  // namespace

Reserve::Reserve(const Horloge& horloge, ReglagesReserve reglages, DependancesReserve dependances)
    : horloge_(horloge), reglages_(reglages), dependances_(std::move(dependances)) {}

// arret_ is set under the lock so the cleaner cannot miss the wake-up between testing it and going
// to sleep. The join comes before the last loop, which walks entrees_ without the lock.
Reserve::~Reserve() {
  {
    std::lock_guard l(verrou_);
    arret_ = true;
  }
  reveil_.notify_all();
  if (nettoyeur_) {
    nettoyeur_->join();
    delete nettoyeur_;
  }
  for (auto& e : entrees_) fermer_session(std::move(e.session));
}

// The caller must hold verrou_. Idle time is cut to whole seconds before the comparison: with
// repos_max at 90 s, 89.9 s counts as 89 and stays, 90.0 s goes. Expired sessions are handed back
// so they can be logged out once the lock is released.
std::vector<SessionImap> Reserve::retirer_perimees(std::chrono::steady_clock::time_point maintenant) {
  std::vector<SessionImap> perimees;
  std::deque<Entree> restent;
  for (auto& e : entrees_) {
    bool garde = e.dernier_usage > maintenant ||
                 std::chrono::duration_cast<std::chrono::seconds>(maintenant - e.dernier_usage) < reglages_.repos_max;
    if (garde)
      restent.push_back(std::move(e));
    else
      perimees.push_back(std::move(e.session));
  }
  entrees_ = std::move(restent);
  return perimees;
}

void Reserve::deconnecter_en_arriere_plan(std::vector<SessionImap> sessions) {
  if (sessions.empty()) return;
  // The thread receives only values and no pointer to the pool, so it may outlive it.
  std::thread(deconnecter_tout, std::move(sessions), reglages_.delai_logout).detach();
}

// Picks the most recently used match, the later entry on a tie, and takes it out under the lock so
// that no other thread can get it. The probe then runs unlocked. A session that fails it is closed
// without LOGOUT and the next match is tried; each turn removes one entry, so the loop ends with a
// working session or nullopt.
std::optional<SessionImap> Reserve::prendre_en_reserve(const std::string& cle, std::uint64_t empreinte) {
  for (;;) {
    std::optional<SessionImap> choisie;
    std::vector<SessionImap> perimees;
    {
      std::lock_guard l(verrou_);
      perimees = retirer_perimees(horloge_.monotone());
      auto meilleure = entrees_.end();
      for (auto it = entrees_.begin(); it != entrees_.end(); ++it)
        if (it->cle == cle && it->empreinte == empreinte &&
            (meilleure == entrees_.end() || it->dernier_usage >= meilleure->dernier_usage))
          meilleure = it;
      if (meilleure != entrees_.end()) {
        choisie = std::move(meilleure->session);
        entrees_.erase(meilleure);
      }
    }
    deconnecter_en_arriere_plan(std::move(perimees));
    if (!choisie) return std::nullopt;
    auto& s = **choisie;
    s.vider_non_sollicitees();
    bool saine = s.poser_delai_lecture(reglages_.delai_noop);
    if (saine) saine = s.executer(imap::Commande("NOOP")).has_value();
    if (saine) {
      s.vider_non_sollicitees();
      // The probe's read timeout must not stay on a session about to be lent.
      saine = s.poser_delai_lecture(reglages_.delai_echanges);
    }
    if (saine) return choisie;
    fermer_session(std::move(*choisie));
  }
}

std::expected<PoigneeSession, std::string> Reserve::obtenir_session(std::string_view utilisateur) {
  return texte_seul(obtenir_session_genre(utilisateur));
}

std::expected<PoigneeSession, ErreurMail> Reserve::obtenir_session_genre(std::string_view utilisateur) {
  DependancesReserve dep;
  {
    // Working on a copy lets changer_dependances swap the callbacks while a password lookup or
    // connection is under way.
    std::lock_guard l(verrou_);
    dep = dependances_;
  }
  auto mdp = dep.mot_de_passe(utilisateur);
  if (!mdp) return std::unexpected(mdp.error());
  PoigneeSession p;
  // The password enters the fingerprint, so after a password change the sessions opened with the
  // old one no longer match.
  p.empreinte = empreinte_session(utilisateur, mdp->mot_de_passe);
  p.cle = cle_utilisateur(utilisateur);
  if (auto s = prendre_en_reserve(p.cle, p.empreinte)) {
    p.session = std::move(*s);
    return p;
  }
  auto s = dep.connecter(utilisateur, mdp->mot_de_passe, mdp->repli);
  if (!s) return std::unexpected(std::move(s.error()));
  p.session = std::move(*s);
  return p;
}

void Reserve::rendre_session(PoigneeSession p) {
  if (!p.session) return;
  p.session->vider_non_sollicitees();
  std::vector<SessionImap> sortantes;
  bool demarrer = false;
  {
    std::lock_guard l(verrou_);
    // The key is copied, not moved, because de_la_cle still reads p.cle below.
    entrees_.push_back({std::move(p.session), p.cle, p.empreinte, horloge_.monotone()});
    auto plus_ancienne = [&](auto filtre) {
      auto r = entrees_.end();
      for (auto it = entrees_.begin(); it != entrees_.end(); ++it)
        if (filtre(*it) && (r == entrees_.end() || it->dernier_usage < r->dernier_usage)) r = it;
      return r;
    };
    auto de_la_cle = [&](const Entree& e) { return e.cle == p.cle; };
    // With max_par_cle at 2 and a third session coming in, the least recently used of the three
    // leaves. A limit of 0 evicts even the session just returned.
    while (static_cast<std::size_t>(std::count_if(entrees_.begin(), entrees_.end(), de_la_cle)) >
           reglages_.max_par_cle) {
      auto it = plus_ancienne(de_la_cle);
      sortantes.push_back(std::move(it->session));
      entrees_.erase(it);
    }
    while (entrees_.size() > reglages_.max_total) {
      auto it = plus_ancienne([](const Entree&) { return true; });
      sortantes.push_back(std::move(it->session));
      entrees_.erase(it);
    }
    // Set under the lock, so one caller alone starts the cleaner, at the first return.
    if (!nettoyeur_demarre_) {
      nettoyeur_demarre_ = true;
      demarrer = true;
    }
  }
  deconnecter_en_arriere_plan(std::move(sortantes));
  if (demarrer) nettoyeur_ = new std::thread([this] { boucle_nettoyage(); });
}

void Reserve::boucle_nettoyage() {
  std::unique_lock l(verrou_);
  for (;;) {
    // The predicate is tested before sleeping, so a stop requested during the unlocked logouts
    // below ends the loop at once.
    reveil_.wait_for(l, reglages_.periode_nettoyage, [this] { return arret_; });
    if (arret_) return;
    auto perimees = retirer_perimees(horloge_.monotone());
    l.unlock();
    deconnecter_tout(std::move(perimees), reglages_.delai_logout);
    l.lock();
  }
}

// Without a user, the whole pool is emptied.
void Reserve::oublier_sessions(const std::optional<std::string>& utilisateur) {
  std::vector<SessionImap> sortantes;
  {
    std::lock_guard l(verrou_);
    std::deque<Entree> restent;
    auto cle = utilisateur ? std::optional(cle_utilisateur(*utilisateur)) : std::nullopt;
    for (auto& e : entrees_) {
      if (!cle || e.cle == *cle)
        sortantes.push_back(std::move(e.session));
      else
        restent.push_back(std::move(e));
    }
    entrees_ = std::move(restent);
  }
  deconnecter_en_arriere_plan(std::move(sortantes));
  std::function<void(const std::optional<std::string>&)> oublier_refus;
  {
    std::lock_guard l(verrou_);
    oublier_refus = dependances_.oublier_refus;
  }
  // Called outside the lock, so the callback may use the pool itself.
  oublier_refus(utilisateur);
}

void Reserve::changer_dependances(DependancesReserve d) {
  std::lock_guard l(verrou_);
  dependances_ = std::move(d);
}

std::size_t Reserve::taille() const {
  std::lock_guard l(verrou_);
  return entrees_.size();
}

// Expects a key already made by cle_utilisateur, not a raw user name.
std::size_t Reserve::taille_pour(std::string_view cle) const {
  std::lock_guard l(verrou_);
  return static_cast<std::size_t>(
      std::count_if(entrees_.begin(), entrees_.end(), [&](const Entree& e) { return e.cle == cle; }));
}

Reserve& reserve() {
  // Never deleted, so its destructor does not run at program exit.
  static auto* r = new Reserve();
  return *r;
}

std::expected<PoigneeSession, std::string> obtenir_session(std::string_view utilisateur) {
  return reserve().obtenir_session(utilisateur);
}

std::expected<PoigneeSession, ErreurMail> obtenir_session_genre(std::string_view utilisateur) {
  return reserve().obtenir_session_genre(utilisateur);
}

void rendre_session(PoigneeSession poignee) { reserve().rendre_session(std::move(poignee)); }

void fermer_session(SessionImap session) {
  if (!session) return;
  session->couper();
  session.reset();
}

void fermer_session(PoigneeSession poignee) { fermer_session(std::move(poignee.session)); }

void deconnecter_session(SessionImap session, std::chrono::milliseconds delai) {
  if (!session) return;
  // Bounds the wait for the LOGOUT answer, whose result is ignored since the session is dropped
  // either way.
  session->poser_delai_lecture(delai);
  (void)session->executer(imap::Commande("LOGOUT"));
  session.reset();
}

void oublier_sessions(const std::optional<std::string>& adresse) { reserve().oublier_sessions(adresse); }

void brancher_crochets_comptes() { comptes::crochets_comptes().oublier_sessions = oublier_sessions; }

}  // namespace velto::mail
