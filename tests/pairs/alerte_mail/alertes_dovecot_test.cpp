// The new-mail watcher against the rig's Dovecot and a python3-dbusmock
// notification server (AlertesDovecot), and with no server on the bus
// (AlertesSansServeur). Run by tests/integration/alertes_dovecot.sh.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <fstream>
#include <regex>
#include <sstream>

#include "aide/mail/aide_dovecot.hpp"
#include "aide/bus_essai.hpp"
#include "aide/alerte_mail/aide_alertes.hpp"
#include "alerte_mail/avis.hpp"
#include "alerte_mail/reglages.hpp"
#include "alerte_mail/veille.hpp"
#include "mail/imap/reserve_imap.hpp"
#include "socle/notifications.hpp"

namespace velto::alerte_mail {
namespace {

using namespace std::chrono_literals;
namespace e = velto::essais;

const std::string alice = "alice@courriel.test";

// Time for the watcher is the context's clock, which moves when tick() advances it, so waiting 120
// s costs nothing. Dovecot and the notification threads still run in real time, which is why the
// tests also poll or sleep for their effects.
class AlertesPairs : public ::testing::Test, protected e::Dovecot {
 protected:
  void SetUp() override {
    // The skip returns from this function alone and leaves ctx_ null; TearDown and the derived
    // SetUp test for that.
    if (conf().empty()) GTEST_SKIP() << "needs VELTO_DOVECOT_CONF (tests/integration/alertes_dovecot.sh)";
    // A static local: the accounts are made once per process, and a failure then fails each later
    // test too.
    static bool comptes = e::comptes_alice_et_bob();
    ASSERT_TRUE(comptes);
    // Expunging empties the INBOX but does not rewind its uids, so the tests work with uids
    // relative to what they deposit or have polled.
    doveadm("expunge -u alice@courriel.test mailbox INBOX all");
    ctx_ = std::make_unique<essais::ContexteAlertes>(ReglagesAlerte{}, maintenant_ms());
    veille().surveillees.prendre()->insert(alice);
    (void)commandes();
  }
  void TearDown() override {
    // Null after a skip, or when the accounts could not be made.
    if (!ctx_) return;
    // The reserve is not part of ctx_, so dropping the context would not by itself ask it to
    // forget its sessions.
    mail::reserve().oublier_sessions(std::nullopt);
    ctx_.reset();
  }

  VeilleAlertes& veille() { return ctx_->veille(); }
  essais::FausseApplication& application() { return ctx_->application(); }

  // One message delivered to alice's INBOX; its uid.
  std::uint32_t deposer(const std::string& de, const std::string& sujet, const std::string& drapeau = {}) {
    // Counts across all the tests of the process, so the Message-ID is unique and the fetch below
    // finds this one message.
    static int n = 0;
    const std::string id = fmt::format("m{}@courriel.test", ++n);
    const std::string chemin = e::env("VELTO_ESPACE") + "/alerte-message.eml";
    // The temporary stream is closed at the end of the statement, so the file is complete before
    // doveadm reads it.
    std::ofstream(chemin, std::ios::binary) << "From: " << de << "\r\nTo: alice@courriel.test\r\nSubject: " << sujet
                                            << "\r\nMessage-ID: <" << id << ">\r\n\r\nCorps\r\n";
    doveadm("save -u alice@courriel.test -m INBOX < " + chemin);
    const std::string lu = doveadm("fetch -u alice@courriel.test uid mailbox INBOX header message-id " + id);
    EXPECT_TRUE(lu.starts_with("uid: ")) << lu;
    // The number starts after the five characters of "uid: " and stoul stops at the line end. If
    // the fetch failed, the expectation above reports it and the uid is 0.
    auto uid = lu.starts_with("uid: ") ? std::stoul(lu.substr(5)) : 0;
    // The flag is set after delivery but before the caller's next tick, so the watcher first meets
    // the message already flagged. The quotes keep the shell from eating the backslash of "\Seen".
    if (!drapeau.empty()) doveadm(fmt::format("flags add -u alice@courriel.test '{}' mailbox INBOX uid {}", drapeau, uid));
    return std::uint32_t(uid);
  }
  // The 10 s tick, then one cycle.
  void tick(std::chrono::milliseconds d = TICK_VEILLE) {
    ctx_->horloge().avancer(d);
    tour_de_veille(veille());
  }
  // The tests count on each call giving only what was sent since the previous one; a call whose
  // result is dropped clears the list.
  std::vector<std::string> commandes() { return commandes_envoyees(); }

  std::unique_ptr<essais::ContexteAlertes> ctx_;
};

// Adds a notification server of its own to each test. Its ids count up from 1, and the tests pass
// these literal ids to signal().
class AlertesDovecot : public AlertesPairs {
 protected:
  void SetUp() override {
    AlertesPairs::SetUp();
    // A skip in the base SetUp does not stop this one; without this return a server would be
    // started for a skipped test.
    if (!ctx_) return;
    journal_ = e::env("VELTO_ESPACE") + "/notifications-alertes.log";
    serveur(std::nullopt);
  }
  void TearDown() override {
    // The waiting threads are ended first, while the server that closes their notifications and
    // the application they report to still exist.
    fermer_tout();
    serveur_.reset();
    AlertesPairs::TearDown();
  }
  // A fresh notification server, with these capabilities when given.
  void serveur(std::optional<std::string> capacites) {
    // The old server closes its notifications before it goes, and the log is removed between the
    // two servers so that the new one starts from an empty log.
    fermer_tout();
    serveur_.reset();
    std::remove(journal_.c_str());
    // Doubled braces are literal ones for fmt: "body actions" gives {"capabilities": "body
    // actions"}. With no value the template receives an empty string and keeps its own
    // capabilities.
    serveur_ = std::make_unique<e::FauxPair>(
        "notification_daemon", "org.freedesktop.Notifications", journal_,
        capacites ? fmt::format(R"({{"capabilities": "{}"}})", *capacites) : std::string());
    ASSERT_TRUE(serveur_->pret());
    notifies_vus_ = 0;
  }
  // Ends every notification thread still waiting (its server closes them all).
  void fermer_tout() {
    if (!serveur_) return;
    // No test here shows more than three notifications on one server, so ids 1 to 8 cover them. A
    // test that leaves more waiting needs a higher bound, or the wait below fails.
    for (std::uint32_t id = 1; id <= 8; ++id) (void)socle::fermer_notification(id);
    EXPECT_TRUE(e::attendre([] { return socle::suites_notifications_en_attente() == 0; }));
  }
  // The Notify calls logged since the last call, each from its application
  // name to its expiry (the log holds the body's line feed as it is).
  std::vector<std::string> notifies() {
    std::vector<std::string> r;
    // [^] matches line feeds too, and the lazy match stops at the first " -1" that ends a line. A
    // call still being written has no such end yet, so it is left for a later read.
    std::regex motif(R"(\d+\.\d+ Notify ([^]*?) -1\n)");
    std::string j = e::lire(journal_);
    for (auto it = std::sregex_iterator(j.begin(), j.end(), motif); it != std::sregex_iterator(); ++it)
      r.push_back((*it)[1].str() + " -1");
    // The whole log is parsed again each time and the calls already returned are skipped; min
    // keeps the start in range if the log holds fewer than were counted.
    std::vector<std::string> nouveaux(r.begin() + std::min(r.size(), notifies_vus_), r.end());
    notifies_vus_ = r.size();
    return nouveaux;
  }
  // notifies() hands out each call once, so the results are gathered across the polls. A time-out
  // is not reported here: the list is just short, and may also exceed n, so callers check its
  // size.
  std::vector<std::string> attendre_notifies(std::size_t n) {
    std::vector<std::string> r;
    e::attendre([&] {
      auto v = notifies();
      r.insert(r.end(), v.begin(), v.end());
      return r.size() >= n;
    });
    return r;
  }
  // The server sends one of its signals, as a desktop would.
  static void signal(const char* nom, std::uint32_t id, GVariant* second) {
    GDBusConnection* c = e::connexion_essai();
    GVariantBuilder args;
    g_variant_builder_init(&args, G_VARIANT_TYPE("av"));
    g_variant_builder_add(&args, "v", g_variant_new_uint32(id));
    // The builder takes over the floating reference of second, so the caller must not release it.
    g_variant_builder_add(&args, "v", second);
    // EmitSignal takes the interface, the signal's name, its signature and its arguments as
    // variants. ActionInvoked carries an id and an action key ("us"), NotificationClosed an id and
    // a numeric reason ("uu").
    GVariant* r = g_dbus_connection_call_sync(
        c, "org.freedesktop.Notifications", "/org/freedesktop/Notifications", "org.freedesktop.DBus.Mock",
        "EmitSignal",
        g_variant_new("(sss@av)", "org.freedesktop.Notifications", nom,
                      std::string_view(nom) == "ActionInvoked" ? "us" : "uu", g_variant_builder_end(&args)),
        nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
    EXPECT_TRUE(r) << nom;
    if (r) g_variant_unref(r);
    g_object_unref(c);
  }

  std::string journal_;
  std::unique_ptr<e::FauxPair> serveur_;
  // How many Notify calls of the current log have been returned; it must go back to 0 whenever the
  // log is removed.
  std::size_t notifies_vus_ = 0;
};

std::vector<std::string> filtrer(const std::vector<std::string>& lignes, const std::string& debut) {
  std::vector<std::string> r;
  for (const auto& l : lignes)
    if (l.starts_with(debut)) r.push_back(l);
  return r;
}

TEST_F(AlertesDovecot, PremierReleveEtRythme) {
  for (int i = 0; i < 3; ++i) deposer("zoe@courriel.test", "Ancien");
  tick();
  // The first poll records the mailbox's state without opening it, so the three old messages are
  // never announced.
  EXPECT_EQ(commandes(), (std::vector<std::string>{R"(STATUS "INBOX" (MESSAGES UIDNEXT UIDVALIDITY))"}));
  EXPECT_TRUE(veille().etats.prendre()->contains(alice));
  // Known: not due again before 120 whole seconds.
  tick(119s);
  tick(999ms);
  EXPECT_TRUE(commandes().empty());
  // 119 s + 999 ms + 1 ms makes exactly 120 s since the first poll, so the bound itself is already
  // due.
  tick(1ms);
  EXPECT_EQ(commandes(), (std::vector<std::string>{R"(STATUS "INBOX" (MESSAGES UIDNEXT UIDVALIDITY))"}));
  EXPECT_TRUE(notifies().empty());
  EXPECT_TRUE(application().faits().empty());
}

TEST_F(AlertesDovecot, UnNouveauMessageAvecEtSansSon) {
  tick();
  // Copied before the delivery: the search must start at the UIDNEXT of the first poll, which
  // leaves older mail out.
  const auto connu = (*veille().etats.prendre())[alice].uidnext;
  deposer("\"  Jeanne Martin  \" <jeanne@courriel.test>", "Réunion   de lundi ");
  tick(120s);
  auto lignes = commandes();
  EXPECT_EQ(filtrer(lignes, "SELECT").size(), 1u);
  EXPECT_EQ(filtrer(lignes, "UID SEARCH"), (std::vector<std::string>{fmt::format("UID SEARCH UID {}:* UNSEEN", connu)}));
  EXPECT_EQ(filtrer(lignes, "UID FETCH").size(), 1u);
  // Outer spaces go and inner runs shrink to one: "Réunion   de lundi " becomes "Réunion de
  // lundi". The mailbox follows on a second line.
  EXPECT_EQ(attendre_notifies(1),
            (std::vector<std::string>{"\"VeltoSuite\" 0 \"velto_tests_pairs\" \"Jeanne Martin\" \"Réunion de lundi\n"
                                      "Dans alice@courriel.test\" [\"default\", \"Ouvrir\"] {\"sound-name\": "
                                      "\"message-new-email\"} -1"}));
  *veille().reglages.prendre() = {true, false};
  deposer("zoe@courriel.test", "Deux");
  tick(120s);
  // With the second setting false the notification still comes, but suppress-sound is its only
  // hint.
  auto muette = attendre_notifies(1);
  ASSERT_EQ(muette.size(), 1u);
  EXPECT_TRUE(muette[0].ends_with("{\"suppress-sound\": True} -1")) << muette[0];
}

TEST_F(AlertesDovecot, BalisageEchappeSeulementPourUnServeurQuiLeLit) {
  const std::string sujet = "<b>Gagné</b> & <a href=\"x\">ici</a>";
  // First the template's own capabilities, where escaping is expected, then a list without
  // body-markup, where the subject must arrive untouched.
  for (auto capacites : {std::optional<std::string>(), std::optional<std::string>("body actions")}) {
    serveur(capacites);
    // Delivery must follow this poll: on the first pass it sets the starting state, and a message
    // already there would count as old mail.
    tick(120s);
    deposer("zoe@courriel.test", sujet);
    tick(120s);
    auto n = attendre_notifies(1);
    ASSERT_EQ(n.size(), 1u);
    // Only <, > and & are replaced; the double quotes stay as they are.
    const std::string corps = capacites ? sujet : "&lt;b&gt;Gagné&lt;/b&gt; &amp; &lt;a href=\"x\"&gt;ici&lt;/a&gt;";
    EXPECT_NE(n[0].find("\"zoe@courriel.test\" \"" + corps + "\nDans alice@courriel.test\""), std::string::npos)
        << n[0];
  }
}

TEST_F(AlertesDovecot, VingtCinqNouveauxEtCeQuiNeSAnnoncePas) {
  tick();
  std::uint32_t premier = 0;
  for (int i = 1; i <= 25; ++i) {
    auto uid = deposer("zoe@courriel.test", fmt::format("Message {}", i));
    if (i == 1) premier = uid;
  }
  tick(120s);
  auto fetch = filtrer(commandes(), "UID FETCH");
  ASSERT_EQ(fetch.size(), 1u);
  std::vector<std::string> attendus;
  // Just the 20 newest are fetched: if the first uid were 101, the 25 messages would end at 125
  // and the list would run from 106 to 125.
  for (std::uint32_t u = premier + 5; u < premier + 25; ++u) attendus.push_back(std::to_string(u));
  EXPECT_TRUE(fetch[0].starts_with("UID FETCH " + fmt::format("{}", fmt::join(attendus, ",")) + " ")) << fetch[0];
  auto n = attendre_notifies(1);
  ASSERT_EQ(n.size(), 1u);
  // The title counts the 20 messages read, not the 25 delivered. The two newest are quoted, newest
  // first, which leaves 20 - 2 = 18 others.
  EXPECT_TRUE(n[0].starts_with("\"VeltoSuite\" 0 \"velto_tests_pairs\" \"20 nouveaux mails dans alice@courriel.test\" "
                               "\"zoe@courriel.test : Message 25\nzoe@courriel.test : Message 24 — et 18 autres\""))
      << n[0];

  deposer("zoe@courriel.test", "Vu", "\\Seen");
  deposer("zoe@courriel.test", "Brouillon", "\\Draft");
  deposer("zoe@courriel.test", "Effacé", "\\Deleted");
  // The sender is the watched mailbox in another letter case, and must still be recognised as
  // such.
  deposer("Alice <ALICE@courriel.test>", "À moi-même");
  tick(120s);
  EXPECT_EQ(filtrer(commandes(), "UID FETCH").size(), 1u);  // read, then left out
  // An absence cannot be polled for, so a real pause gives a stray notification time to reach the
  // log.
  std::this_thread::sleep_for(200ms);
  EXPECT_TRUE(notifies().empty());
}

TEST_F(AlertesDovecot, ClicFermetureEtAttenteBornee) {
  tick();
  deposer("zoe@courriel.test", "Un");
  tick(120s);
  ASSERT_EQ(attendre_notifies(1).size(), 1u);
  // Reason 2 is a dismissal by the user: it ends the waiting thread and must not reach the
  // application.
  signal("NotificationClosed", 1, g_variant_new_uint32(2));
  EXPECT_TRUE(e::attendre([] { return socle::suites_notifications_en_attente() == 0; }));
  EXPECT_TRUE(application().faits().empty());

  deposer("zoe@courriel.test", "Deux");
  tick(120s);
  ASSERT_EQ(attendre_notifies(1).size(), 1u);
  signal("ActionInvoked", 2, g_variant_new_string("default"));
  // A click has two effects in order: the window is shown, then the event naming the mailbox and
  // message is sent.
  EXPECT_TRUE(e::attendre([&] { return application().faits().size() == 2; }));
  auto faits = application().faits();
  ASSERT_EQ(faits.size(), 2u);
  EXPECT_EQ(faits[0], "afficher");
  EXPECT_TRUE(std::regex_match(faits[1], std::regex(R"(velto://mail-alerte \{"boite":"alice@courriel.test","messageId":"m\d+@courriel.test"\})")))
      << faits[1];

  // Never answered: the thread ends at its bound and a later click does nothing.
  ContenuAvis c{"Zoé", {"Trois", "Dans alice@courriel.test"}, "m3@courriel.test"};
  const auto avant = std::chrono::steady_clock::now();
  // Called on the test's own thread, it blocks until its bound since nobody answers; the elapsed
  // time is therefore at least 300 ms.
  notifier_nouveau_mail(c, true, alice, application().poignee(), 300ms);
  EXPECT_GE(std::chrono::steady_clock::now() - avant, 300ms);
  EXPECT_EQ(socle::suites_notifications_en_attente(), 0u);
  signal("ActionInvoked", 3, g_variant_new_string("default"));
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(application().faits().size(), 2u);
}

TEST_F(AlertesDovecot, UnServeurRedemarreRedonneLeMemeNumero) {
  ContenuAvis c{"Zoé", {"Un", "Dans alice@courriel.test"}, "m1@courriel.test"};
  // The call blocks for up to 5 s, so it needs a thread. That thread holds c by reference, which
  // must outlive the join.
  std::thread premier([&] { notifier_nouveau_mail(c, true, alice, application().poignee(), 5s); });
  ASSERT_EQ(attendre_notifies(1).size(), 1u);
  // The server restarts without closing it: the next notification is id 1 again.
  serveur_.reset();
  // Not through serveur(), which would first close the waiting notification and so remove the very
  // case under test.
  serveur_ = std::make_unique<e::FauxPair>("notification_daemon", "org.freedesktop.Notifications", journal_);
  ASSERT_TRUE(serveur_->pret());
  ContenuAvis c2 = c;
  // A different message id tells which of the two threads received the click.
  c2.message_id = "m2@courriel.test";
  std::thread second([&] { notifier_nouveau_mail(c2, true, alice, application().poignee(), 5s); });
  // The first ends at its bound without an outcome, the process intact: the
  // new server's id 1 is not its own.
  premier.join();
  // The second thread started later, so it is still within its 5 s when the first ends; the click
  // has to come in that remainder.
  EXPECT_TRUE(e::attendre([] { return socle::suites_notifications_en_attente() == 1; }));
  signal("ActionInvoked", 1, g_variant_new_string("default"));
  second.join();
  EXPECT_EQ(application().faits(), (std::vector<std::string>{
                                       "afficher", R"(velto://mail-alerte {"boite":"alice@courriel.test","messageId":"m2@courriel.test"})"}));
}

TEST_F(AlertesDovecot, SilenceQuandLaReceptionEstSousLesYeux) {
  tick();
  application().fenetre({});
  *veille().vue.prendre() = VueCourante{"  ALICE@courriel.test ", "inbox"};
  // The view gives the mailbox with spaces and capitals and the folder in lower case, and must
  // still match alice's INBOX.
  deposer("zoe@courriel.test", "Vu à l’écran");
  tick(120s);
  std::this_thread::sleep_for(200ms);
  EXPECT_TRUE(notifies().empty());
  // The state advanced: the same message is never announced later.
  application().fenetre({true, true, true, true});
  tick(120s);
  std::this_thread::sleep_for(200ms);
  EXPECT_TRUE(notifies().empty());
  deposer("zoe@courriel.test", "Fenêtre réduite");
  tick(120s);
  // The first to come, after which a late one of the silent passes would have shown.
  auto n = attendre_notifies(1);
  ASSERT_EQ(n.size(), 1u);
  EXPECT_NE(n[0].find("Fenêtre réduite"), std::string::npos) << n[0];
}

TEST_F(AlertesDovecot, CoupeePuisRemiseLeCourrierEntreDeuxResteMuet) {
  tick();
  (void)commandes();
  ASSERT_TRUE(regler_alertes(false, true));
  deposer("zoe@courriel.test", "Pendant la pause");
  tick(600s);
  EXPECT_TRUE(commandes().empty());
  ASSERT_TRUE(regler_alertes(true, true));
  // This poll sets a new starting state that includes the message of the pause, so the one 120 s
  // later finds nothing to announce.
  tick();
  tick(120s);
  std::this_thread::sleep_for(200ms);
  EXPECT_TRUE(notifies().empty());
  EXPECT_EQ(filtrer(commandes(), "STATUS").size(), 2u);
}

TEST_F(AlertesPairs, MotDePasseAbsentPuisDossiersListes) {
  const std::string bob = "bob@courriel.test";
  auto cle = comptes::cle_trousseau_boite(bob);
  ASSERT_TRUE(cle) << cle.error();
  ASSERT_TRUE(comptes::effacer_trousseau(*cle));
  veille().surveillees.prendre()->insert(bob);
  tick();
  // A mailbox without a password leaves the watched set after one cycle instead of being retried.
  EXPECT_FALSE(veille().surveillees.prendre()->contains(bob));
  EXPECT_FALSE(veille().etats.prendre()->contains(bob));
  tick(600s);
  ASSERT_TRUE(comptes::enregistrer_boite(bob, "secret-bob"));
  tick(600s);
  // Saving the password again is not enough to resume watching.
  EXPECT_FALSE(veille().surveillees.prendre()->contains(bob));
  // Its folders listed again: watched and polled.
  surveiller_boite(" Bob@courriel.test");
  // Only 10 s have passed since alice's last poll, so this cycle polls bob alone.
  tick();
  EXPECT_TRUE(veille().etats.prendre()->contains(bob));
  EXPECT_EQ(filtrer(commandes(), "STATUS").size(), 4u);  // alice at 0, 600 and 1200 s; bob once
}

using AlertesSansServeur = AlertesPairs;

// The alias gives the test a suite name of its own on the fixture that starts no notification
// server.
TEST_F(AlertesSansServeur, RienNeSAfficheLaVeilleContinue) {
  ASSERT_FALSE(e::nom_possede("org.freedesktop.Notifications"));
  tick();
  deposer("zoe@courriel.test", "Personne pour l’afficher");
  tick(120s);
  // A copy, so that the next poll's change to the map does not alter the value compared below.
  const auto etat = (*veille().etats.prendre())[alice];
  deposer("zoe@courriel.test", "Encore");
  tick(120s);
  EXPECT_GT((*veille().etats.prendre())[alice].uidnext, etat.uidnext);
  // Both messages are read although neither could be shown: a failed display does not hold the
  // watcher back.
  EXPECT_EQ(filtrer(commandes(), "UID FETCH").size(), 2u);
  EXPECT_TRUE(application().faits().empty());
}

}  // namespace
}  // namespace velto::alerte_mail
