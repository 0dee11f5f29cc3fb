// Signing in and out logs out the pooled IMAP sessions, against a real Dovecot
// and gnome-keyring (started by tests/integration/comptes_sessions.sh, which
// sets VELTO_DOVECOT_CONF and VELTO_TROUSSEAU=gnome); skipped elsewhere.
#include "aide/aide_repartiteur.hpp"
#include "aide/aide_commune.hpp"
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <future>
#include <thread>

#include "commun/fichiers.hpp"
#include "comptes/commandes_comptes.hpp"
#include "comptes/credentials.hpp"
#include "comptes/credentials_trousseau.hpp"
#include "mail/dossiers/commandes_dossiers.hpp"
#include "mail/imap/reserve_imap.hpp"
#include "socle/commandes.hpp"

namespace velto::comptes {
namespace {

using namespace std::chrono_literals;

// Runs the real sign-in and sign-out commands and checks that they end the IMAP session the mail
// side holds in reserve for alice. Listing her folders puts a session in the reserve, and the
// hooks connected in SetUp link the account commands to it. The outcome is checked in three
// places: the reserve in this process, the server's list of connections, and the server's log. The
// server's views can lag, so they are polled.
const std::string ALICE = "alice@courriel.test";
const StoredAccount COMPTE_ALICE{"https://cloud.nuage.test", ALICE, "Alice", "", ""};

using velto::essais::attendre;
using velto::essais::env;

using velto::essais::sortie;

using velto::essais::appeler;

class SessionsOubliees : public ::testing::Test {
 protected:
  void SetUp() override {
    if (conf().empty() || env("VELTO_TROUSSEAU") != "gnome")
      GTEST_SKIP() << "needs VELTO_DOVECOT_CONF and VELTO_TROUSSEAU=gnome (tests/integration/comptes_sessions.sh)";
    // The command registry outlives the fixture, so it is emptied before registering and again in
    // TearDown.
    socle::oublier_commandes_pour_essais();
    enregistrer_commandes_comptes();
    mail::enregistrer_commandes_dossiers();
    mail::brancher_crochets_comptes();
  }
  void TearDown() override { socle::oublier_commandes_pour_essais(); }

  static std::string conf() { return env("VELTO_DOVECOT_CONF"); }
  static std::size_t connexions_alice() {
    auto who = sortie("doveadm -c " + conf() + " who -1 " + ALICE + " 2>&1");
    std::size_t n = 0;
    // With -1, doveadm prints one line per connection, so counting the name counts her
    // connections.
    for (auto p = who.find(ALICE); p != std::string::npos; p = who.find(ALICE, p + 1)) ++n;
    return n;
  }
  // Dovecot's lines for alice's IMAP sessions that ended with "Logged out"
  // (a session dropped without LOGOUT ends with "Disconnected" instead).
  static std::size_t deconnexions_alice() {
    auto journal = lire_fichier(env("VELTO_ESPACE") + "/dovecot/dovecot.log");
    if (!journal) return 0;
    std::size_t n = 0, debut = 0;
    while (debut < journal->size()) {
      auto fin = journal->find('\n', debut);
      // A last line without a newline is still read; `debut` then passes the end and the loop
      // stops. Both texts must be on the same line, so another user's logout is not counted.
      if (fin == std::string::npos) fin = journal->size();
      std::string_view ligne = std::string_view(*journal).substr(debut, fin - debut);
      if (ligne.find("imap(" + ALICE + ")") != ligne.npos && ligne.find("Logged out") != ligne.npos) ++n;
      debut = fin + 1;
    }
    return n;
  }
};

// Each step starts with alice signed in and one of her sessions in the reserve.
TEST_F(SessionsOubliees, ConnexionEtDeconnexionFermentLesSessionsEnReserve) {
  const Json alice = ecrire_compte_json(COMPTE_ALICE);
  const Json bob = {{"server", "https://cloud.nuage.test"}, {"username", "bob@courriel.test"}};
  struct Cas {
    const char* nom;
    const char* commande;
    Json charge;
  };
  // In the second case the payload names bob, yet alice's session must close: what matters is the
  // account being replaced.
  const std::vector<Cas> cas = {
      {"the same account signs in again", "credentials_save", {{"account", alice}, {"password", "secret-alice"}}},
      {"another account signs in", "credentials_save", {{"account", bob}, {"password", "secret-bob"}}},
      {"the account signs out", "credentials_clear", {{"server", COMPTE_ALICE.server}, {"username", ALICE}}},
  };
  for (const auto& c : cas) {
    SCOPED_TRACE(c.nom);
    // Restored each time, because the previous case may have replaced or removed the account.
    ASSERT_TRUE(ecrire_compte_stocke(ENTREE_COMPTE, COMPTE_ALICE));
    ASSERT_TRUE(enregistrer_trousseau(cle_compte(COMPTE_ALICE), "secret-alice"));
    auto liste = appeler("mail_list_folders", {{"username", ALICE}});
    ASSERT_TRUE(liste) << liste.error();
    ASSERT_EQ(mail::reserve().taille_pour(ALICE), 1u);
    ASSERT_TRUE(attendre([] { return connexions_alice() == 1; })) << "the pooled session is not open on the server";
    // The log keeps growing, so each case compares with its own starting count. Exactly one more
    // "Logged out" shows that the session ended with a LOGOUT and was not merely dropped.
    auto avant = deconnexions_alice();

    auto r = appeler(c.commande, c.charge);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(std::get<Json>(*r), Json(nullptr));
    EXPECT_EQ(mail::reserve().taille_pour(ALICE), 0u);
    EXPECT_TRUE(attendre([] { return connexions_alice() == 0; })) << "the session stayed open";
    EXPECT_TRUE(attendre([&] { return deconnexions_alice() == avant + 1; }))
        << "expected one more \"Logged out\", saw " << deconnexions_alice() - avant;
  }
}

}  // namespace
}  // namespace velto::comptes
