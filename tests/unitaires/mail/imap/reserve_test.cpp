/*
 * Checks how Reserve keeps IMAP sessions between uses: which one it hands out again, when it
 * connects anew and when it logs one out. Banc supplies passwords, connections and a manual clock,
 * and keeps its servers in connection order, so an index tells which session received NOOP or
 * LOGOUT. A test takes a handle, then gives it back with rendre_session or ends it with
 * fermer_session. Idle time moves only with the manual clock, while the NOOP and cleaning delays
 * run in real time.
 */
#include "mail/imap/reserve_imap.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <map>

#include "aide/aide_commune.hpp"
#include "aide/mail/faux_serveur.hpp"

namespace velto::mail {
namespace {

using essais::FauxServeur;
using namespace std::chrono_literals;

// Boxes whose sessions are scripted servers; every connection is recorded.
struct Banc {
  HorlogeManuelle horloge;
  std::map<std::string, std::string> mots_de_passe;
  std::vector<std::unique_ptr<FauxServeur>> serveurs;  // in connection order
  std::mutex m;
  std::atomic<bool> noop_en_panne{false};
  std::vector<std::optional<std::string>> refus_oublies;
  // Declared last and so destroyed first: its callbacks capture this and use the map, servers and
  // mutex above.
  std::unique_ptr<Reserve> reserve;

  explicit Banc(ReglagesReserve r = {}) {
    r.delai_logout = 200ms;
    DependancesReserve d;
    d.mot_de_passe = [this](std::string_view u) -> std::expected<MotDePasseImap, std::string> {
      std::lock_guard l(m);
      // The lookup is by exact case, so finding "Bob@x" also shows that Reserve passes the name on
      // unchanged, although its key is in lower case.
      auto it = mots_de_passe.find(std::string(u));
      if (it == mots_de_passe.end()) return std::unexpected(std::string("secret_absent: Aucun."));
      return MotDePasseImap{it->second, false};
    };
    d.connecter = [this](std::string_view, std::string_view, bool) -> ResultatSession {
      std::lock_guard l(m);
      serveurs.push_back(std::make_unique<FauxServeur>("* OK\r\n", [this](const std::string& c) -> std::string {
        // The flag is read at each command, so raising it also makes sessions opened earlier fail
        // their next NOOP.
        if (c.starts_with("NOOP") && noop_en_panne) return "{t} NO en panne\r\n";
        return essais::tout_va_bien(c);
      }));
      auto s = serveurs.back()->session();
      (void)s->accueil();
      return s;
    };
    d.oublier_refus = [this](const std::optional<std::string>& u) { refus_oublies.push_back(u); };
    reserve = std::make_unique<Reserve>(horloge, r, std::move(d));
  }

  PoigneeSession prendre(const std::string& u) {
    auto p = reserve->obtenir_session(u);
    EXPECT_TRUE(p) << p.error();
    return std::move(*p);
  }
  std::size_t connexions() {
    std::lock_guard l(m);
    return serveurs.size();
  }
  FauxServeur& serveur(std::size_t i) {
    std::lock_guard l(m);
    // The reference stays good after the lock is released and the vector grows, because the vector
    // holds pointers and the servers do not move.
    return *serveurs.at(i);
  }
  // Logouts run on background threads: wait for them.
  bool attendre_logout(std::size_t i) {
    return velto::essais::attendre([&] { return serveur(i).a_recu("LOGOUT"); });
  }
};

TEST(ReserveImap, ReutiliseLaSessionDuMemeMotDePasse) {
  Banc b;
  b.mots_de_passe = {{"alice@x", "a"}, {"Bob@x", "b"}};
  for (int i = 0; i < 3; ++i) {
    auto p = b.prendre("alice@x");
    b.reserve->rendre_session(std::move(p));
  }
  EXPECT_EQ(b.connexions(), 1u);
  // The first take connects and the next two each check the kept session, so three takes make two
  // NOOPs.
  EXPECT_EQ(b.serveur(0).commandes(), (std::vector<std::string>{"NOOP", "NOOP"}));
  // Another box, or the same box under another password, connects anew.
  auto q = b.prendre("Bob@x");
  EXPECT_EQ(q.cle, "bob@x");
  EXPECT_EQ(b.connexions(), 2u);
  b.mots_de_passe["alice@x"] = "nouveau";
  auto r = b.prendre("alice@x");
  EXPECT_EQ(b.connexions(), 3u);
  // The session opened under "a" is passed over but not closed; r is in use and so not counted.
  EXPECT_EQ(b.reserve->taille_pour("alice@x"), 1u);  // the old session still counts
  fermer_session(std::move(q));
  fermer_session(std::move(r));
}

TEST(ReserveImap, DeuxParBoiteHuitEnTout) {
  Banc b;
  for (int i = 0; i < 9; ++i) b.mots_de_passe["u" + std::to_string(i)] = "pw";
  std::vector<PoigneeSession> tenues;
  for (int i = 0; i < 3; ++i) tenues.push_back(b.prendre("u0"));
  for (auto& p : tenues) {
    // Gives each return its own instant, so that which session is oldest is never in doubt.
    b.horloge.avancer(1ms);
    b.reserve->rendre_session(std::move(p));
  }
  EXPECT_EQ(b.reserve->taille(), 2u);
  EXPECT_TRUE(b.attendre_logout(0));  // the first given back goes
  EXPECT_FALSE(b.serveur(1).a_recu("LOGOUT"));
  EXPECT_FALSE(b.serveur(2).a_recu("LOGOUT"));

  b.reserve->oublier_sessions(std::nullopt);
  tenues.clear();
  // Servers 0 to 2 served the first half, so u0 to u8 get servers 3 to 11. The ninth return goes
  // over eight and pushes out server 3.
  for (int i = 0; i < 9; ++i) tenues.push_back(b.prendre("u" + std::to_string(i)));
  for (auto& p : tenues) {
    b.horloge.avancer(1ms);
    b.reserve->rendre_session(std::move(p));
  }
  EXPECT_EQ(b.reserve->taille(), 8u);
  EXPECT_TRUE(b.attendre_logout(3));  // u0's new session, the oldest
  EXPECT_EQ(b.reserve->taille_pour("u0"), 0u);
  EXPECT_EQ(b.reserve->taille_pour("u8"), 1u);
}

TEST(ReserveImap, LaDerniereRendueDAbordEtNoopRateFermeeSansLogout) {
  Banc b;
  b.mots_de_passe = {{"c@x", "pw"}};
  auto p1 = b.prendre("c@x");
  // p1 is still held, so this take cannot reuse it and opens server 1.
  auto p2 = b.prendre("c@x");
  b.reserve->rendre_session(std::move(p1));  // server 0
  b.reserve->rendre_session(std::move(p2));  // server 1, same instant: later in the list wins
  auto q = b.prendre("c@x");
  EXPECT_TRUE(b.serveur(1).a_recu("NOOP"));
  EXPECT_FALSE(b.serveur(0).a_recu("NOOP"));
  b.reserve->rendre_session(std::move(q));

  b.noop_en_panne = true;
  auto r = b.prendre("c@x");  // both fail their check: a new connection
  EXPECT_EQ(b.connexions(), 3u);
  EXPECT_TRUE(b.serveur(0).a_recu("NOOP"));
  // A logout would come from a background thread, so its absence means something only after a
  // pause.
  std::this_thread::sleep_for(50ms);
  EXPECT_FALSE(b.serveur(0).a_recu("LOGOUT"));
  EXPECT_FALSE(b.serveur(1).a_recu("LOGOUT"));
  EXPECT_EQ(b.reserve->taille(), 0u);
  fermer_session(std::move(r));
}

TEST(ReserveImap, NoopSansReponseAbandonneApresSonDelai) {
  ReglagesReserve reg;
  reg.delai_noop = 100ms;
  Banc b(reg);
  b.mots_de_passe = {{"e@x", "pw"}};
  FauxServeur silencieux("* OK\r\n", [](const std::string&) -> std::string { return "MUET"; });
  // Built by hand because the bench's own servers answer NOOP. The fingerprint must be that of
  // this user and password, or the reserve would pass the session over without checking it.
  PoigneeSession p{"e@x", empreinte_session("e@x", "pw"), silencieux.session()};
  ASSERT_TRUE(p.session->accueil());
  b.reserve->rendre_session(std::move(p));
  auto debut = std::chrono::steady_clock::now();
  auto q = b.prendre("e@x");
  // Measured on the real clock: the wait is the 100 ms of delai_noop, and 2 s leaves room for a
  // slow machine.
  EXPECT_LT(std::chrono::steady_clock::now() - debut, 2s);
  EXPECT_TRUE(silencieux.a_recu("NOOP"));
  EXPECT_EQ(b.connexions(), 1u);  // a fresh connection replaced it
  fermer_session(std::move(q));
}

TEST(ReserveImap, PeremptionApresCentQuatreVingtsSecondes) {
  ReglagesReserve reg;
  // The cleaner wakes every 20 ms of real time but judges age by the manual clock, so the test
  // need not wait three minutes.
  reg.periode_nettoyage = 20ms;
  Banc b(reg);
  b.mots_de_passe = {{"f@x", "pw"}, {"g@x", "pw"}};
  b.reserve->rendre_session(b.prendre("f@x"));
  b.horloge.avancer(179'999ms);
  auto p = b.prendre("f@x");  // 179.999 s idle: still reused
  EXPECT_EQ(b.connexions(), 1u);
  b.reserve->rendre_session(std::move(p));
  // Giving back restarted the count, so the session is now idle for exactly 180 s, which already
  // counts as expired; 179.999 s did not.
  b.horloge.avancer(180s);
  // The cleaner logs it out on its own.
  EXPECT_TRUE(b.attendre_logout(0));
  EXPECT_EQ(b.reserve->taille(), 0u);
}

TEST(ReserveImap, PerimeesSortentALaPriseSuivante) {
  ReglagesReserve reg;
  // An hour keeps the cleaner out of the way, so the logout can only come from the take.
  reg.periode_nettoyage = std::chrono::hours(1);
  Banc b(reg);
  b.mots_de_passe = {{"f@x", "pw"}, {"g@x", "pw"}};
  b.reserve->rendre_session(b.prendre("f@x"));
  b.horloge.avancer(180s);
  auto q = b.prendre("g@x");  // another box's take logs the expired one out
  EXPECT_TRUE(b.attendre_logout(0));
  auto r = b.prendre("f@x");
  // One each for f@x and g@x, then a third because the expired f@x session was not reused.
  EXPECT_EQ(b.connexions(), 3u);
  fermer_session(std::move(q));
  fermer_session(std::move(r));
}

TEST(ReserveImap, OublierUneBoiteOuToutes) {
  Banc b;
  b.mots_de_passe = {{"h@x", "pw"}, {"i@x", "pw"}};
  b.reserve->rendre_session(b.prendre("h@x"));
  b.reserve->rendre_session(b.prendre("i@x"));
  b.reserve->oublier_sessions(std::string("H@X"));
  EXPECT_TRUE(b.attendre_logout(0));
  EXPECT_EQ(b.reserve->taille(), 1u);
  EXPECT_EQ(b.reserve->taille_pour("i@x"), 1u);
  b.reserve->oublier_sessions(std::nullopt);
  EXPECT_TRUE(b.attendre_logout(1));
  EXPECT_EQ(b.reserve->taille(), 0u);
  // The box is matched without regard to case, but the callback receives the name as given, and
  // nullopt when all are forgotten.
  EXPECT_EQ(b.refus_oublies, (std::vector<std::optional<std::string>>{std::string("H@X"), std::nullopt}));
}

TEST(ReserveImap, MotDePasseAbsentRenduTelQuel) {
  Banc b;
  auto p = b.reserve->obtenir_session("personne@x");
  ASSERT_FALSE(p);
  EXPECT_EQ(p.error(), "secret_absent: Aucun.");
  // The password is asked for before connecting, so its error leaves no server behind.
  EXPECT_EQ(b.connexions(), 0u);
}

}  // namespace
}  // namespace velto::mail
