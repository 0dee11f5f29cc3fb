// Submissions against real peers, started by tests/integration/smtp_pairs.sh:
// Postfix on 587 delivering to Dovecot (VELTO_POSTFIX), and our scripted
// submission server (VELTO_FAUX_SMTP_MODE); elsewhere these tests are skipped.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <functional>
#include <thread>

#include "aide/aide_commune.hpp"
#include "aide/mail/journal_pair.hpp"
#include "commun/texte.hpp"
#include "comptes/boites.hpp"
#include "comptes/credentials.hpp"
#include "comptes/credentials_trousseau.hpp"
#include "mail/imap/connexion_imap.hpp"
#include "mail/smtp/smtp.hpp"

namespace velto::mail {
namespace {

using namespace std::chrono_literals;
using velto::essais::env;
using velto::essais::sortie;

// Each refusal expected below, except that of a bad password, starts with this text, followed by
// the mail transport's own message. The comparisons are byte for byte, so the curly apostrophe
// counts.
const std::string refus_envoi = "reseau: Le serveur a refusé l’envoi : ";

std::string lire_par_cat(const std::string& chemin) { return sortie("cat '" + chemin + "' 2>/dev/null"); }

void ecrire(const std::string& chemin, const std::string& texte) { std::ofstream(chemin, std::ios::trunc) << texte; }

// A message of its own Message-ID, with a line that starts with a full stop.
std::string message(const std::string& id, const std::string& corps = "Bonjour\r\n.x\r\n") {
  return "From: alice@courriel.test\r\nTo: bob@courriel.test\r\nSubject: Essai\r\nMessage-ID: <" + id +
         ">\r\nDate: Wed, 16 Dec 2026 08:00:00 +0000\r\n\r\n" + corps;
}

// ------------------------------------------------------------------ Postfix

class SmtpPostfix : public ::testing::Test {
 protected:
  // Googletest calls this once before the suite's first test, and a skip in SetUp comes too late
  // to stop it. Hence its own check: without the peer, no account may be stored.
  static void SetUpTestSuite() {
    if (env("VELTO_POSTFIX").empty()) return;
    // alice is the signed-in account: her box uses the account password.
    comptes::StoredAccount c{"https://cloud.nuage.test", "alice@courriel.test", "Alice", "", ""};
    ASSERT_TRUE(comptes::ecrire_compte_stocke(comptes::ENTREE_COMPTE, c));
    ASSERT_TRUE(comptes::enregistrer_trousseau(comptes::cle_compte(c), "secret-alice"));
  }
  void SetUp() override {
    if (env("VELTO_POSTFIX").empty()) GTEST_SKIP() << "needs VELTO_POSTFIX (tests/integration/smtp_pairs.sh)";
    // Refused pairs outlive the call that met them, and MotDePasseRefuseMemorise creates some on
    // purpose. Forgetting them before each test keeps the results independent of the order of the
    // tests.
    oublier_refus_connus(std::nullopt);
  }
  static std::string journal() { return lire_par_cat(env("VELTO_POSTFIX") + "/maillog"); }
  // stderr is merged into the output, so a doveadm failure shows up in the compared text and
  // cannot pass for an empty search result.
  static std::string doveadm(const std::string& args) {
    return sortie("doveadm -c " + env("VELTO_DOVECOT_CONF") + " " + args + " 2>&1");
  }
  // bob's copy of the message, once Postfix has handed it over ("" when it never comes).
  static std::string chez_bob(const std::string& id) {
    std::string t;
    // Postfix accepts a message before it delivers it, so the box is polled. The lambda stores
    // each answer in t and ends the wait at the first that is not empty.
    velto::essais::attendre([&] {
      return !(t = doveadm("fetch -u bob@courriel.test text mailbox INBOX header message-id '<" + id + ">'")).empty();
    });
    return t;
  }
  // With -j, postqueue prints one JSON object per queued message, so no output means an empty
  // queue.
  static bool file_vide() { return sortie("postqueue -c " + env("VELTO_POSTFIX") + "/conf -j 2>/dev/null").empty(); }
};

TEST_F(SmtpPostfix, AliceEnvoieABobAuthentifieeParSaBoite) {
  // SMTP ends a message with a lone full stop, so a line that begins with one gets another on the
  // way: .x travels as ..x, and ..y as ...y. The é makes the body 8-bit. The flag true says that
  // the box uses the account password.
  auto r = envoyer_smtp("alice@courriel.test", "secret-alice", true, {"alice@courriel.test", {"bob@courriel.test"}},
                        message("un@essai", "Bonjour é\r\n.x\r\n..y\r\n"));
  ASSERT_TRUE(r) << r.error();
  auto recu = chez_bob("un@essai");
  ASSERT_NE(recu, "") << journal();
  // The full stops added on the way are gone; the 8-bit line came through.
  EXPECT_NE(recu.find("\nBonjour é\n.x\n..y\n"), std::string::npos) << recu;  // doveadm prints LF
  auto j = journal();
  EXPECT_NE(j.find("sasl_method=PLAIN, sasl_username=alice@courriel.test"), std::string::npos) << j;
  // Postfix sums up the session when it closes. EHLO counts twice because the client must greet
  // again after STARTTLS; the single auth, mail and data show that nothing was tried a second
  // time.
  EXPECT_NE(j.find("ehlo=2 starttls=1 auth=1 mail=1 rcpt=1 data=1 quit=1"), std::string::npos) << j;
}

TEST_F(SmtpPostfix, DestinataireInconnuRienNEstLivre) {
  // The valid recipient comes first, so this checks that one later refusal fails the whole
  // submission instead of leaving a partial delivery.
  auto r = envoyer_smtp("alice@courriel.test", "secret-alice", true,
                        {"alice@courriel.test", {"bob@courriel.test", "nobody@courriel.test"}}, message("deux@essai"));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), refus_envoi +
                           "permanent error (550): 5.1.1 <nobody@courriel.test>: Recipient address rejected: User "
                           "unknown in virtual mailbox table");
  EXPECT_EQ(journal().find("deux@essai"), std::string::npos);  // no DATA: nothing queued
  EXPECT_TRUE(file_vide());
  EXPECT_EQ(doveadm("search -u bob@courriel.test mailbox INBOX header message-id '<deux@essai>'"), "");
}

TEST_F(SmtpPostfix, MotDePasseRefuseMemorise) {
  const Enveloppe e{"bob@courriel.test", {"alice@courriel.test"}};
  struct Cas {
    const char* boite;
    // True when the box uses the account password. It selects the refusal text and decides whether
    // the box enters the list read by lire_refus_repli: alice must be in it, bob must not.
    bool repli;
  } cas[] = {{"bob@courriel.test", false}, {"alice@courriel.test", true}};
  for (const auto& c : cas) {
    auto r = envoyer_smtp(c.boite, "mauvais", c.repli, e, message("trois@essai"));
    ASSERT_FALSE(r) << c.boite;
    EXPECT_EQ(r.error(), "identifiants_refuses: " + texte_refus(c.repli)) << c.boite;
    // The same pair, in capitals, is now refused before any server is asked.
    EXPECT_EQ(refus_memorise(majuscules_ascii(c.boite), "mauvais", c.repli).error(), r.error());
    // The refusal is tied to the password: another one for the same box is let through, so a
    // corrected password can still reach the server.
    EXPECT_TRUE(refus_memorise(c.boite, "secret", c.repli));
    auto repli = comptes::lire_refus_repli();
    EXPECT_EQ(std::find(repli.begin(), repli.end(), c.boite) != repli.end(), c.repli) << c.boite;
  }
  comptes::retirer_refus_repli("alice@courriel.test");
  EXPECT_NE(journal().find("SASL PLAIN authentication failed"), std::string::npos);
}

// ------------------------------------------------------- scripted server

class SmtpFaux : public ::testing::Test {
 protected:
  void SetUp() override {
    if (env("VELTO_FAUX_SMTP_MODE").empty())
      GTEST_SKIP() << "needs VELTO_FAUX_SMTP_MODE (tests/integration/smtp_pairs.sh)";
  }
  // The journal lines of the connection made in `mode`, after the mode is set.
  static std::string dialogue(const std::string& mode, const std::function<void()>& envoyer) {
    // The peer learns its part from a file, so the mode is written before the connection opens.
    // The journal is emptied too, so that the lines returned belong to this exchange alone.
    ecrire(env("VELTO_FAUX_SMTP_MODE"), mode);
    ecrire(env("VELTO_FAUX_SMTP_JOURNAL"), "");
    envoyer();
    return velto::essais::journal_pair(env("VELTO_FAUX_SMTP_JOURNAL"));
  }
};

TEST_F(SmtpFaux, ScenariosDuPair) {
  const Enveloppe ascii{"alice@courriel.test", {"bob@courriel.test"}};
  const Enveloppe utf8{"alice@courriel.test", {"josé@courriel.test"}};
  struct Cas {
    std::string mode;
    Enveloppe enveloppe;
    std::string corps;
    std::string erreur;      // after refus_envoi; "" for a success
    // Neither may be left empty: an empty text is found in any journal, so vu would prove nothing
    // and jamais would fail. A final line feed pins the end of a line: " AUTH LOGIN\n" is the bare
    // command with no argument.
    std::string vu, jamais;  // a line the peer received, one it must not have received
  } cas[] = {
      {"normal", ascii, ".x\r\n", "", " ..x\n", " AUTH LOGIN"},
      {"sans-starttls", ascii, "x\r\n", "internal client error: STARTTLS is not supported on this server", " EHLO",
       " AUTH"},
      {"login-seul", ascii, "x\r\n", "", " AUTH LOGIN\n", " AUTH PLAIN"},
      {"challenge-inconnu", ascii, "x\r\n", "internal client error: Unrecognized challenge", " AUTH LOGIN", " MAIL"},
      {"onze-challenges", ascii, "x\r\n", "response error: Unexpected number of challenges", " AUTH LOGIN", " MAIL"},
      {"sans-auth", ascii, "x\r\n", "internal client error: No compatible authentication mechanism was found",
       " STARTTLS", " AUTH"},
      {"sans-8bitmime", ascii, "é\r\n",
       "internal client error: Message contains non-ascii chars but server does not support 8BITMIME", " AUTH PLAIN",
       " MAIL"},
      {"sans-smtputf8", utf8, "x\r\n",
       "internal client error: Envelope contains non-ascii chars but server does not support SMTPUTF8", " AUTH PLAIN",
       " MAIL"},
      {"transitoire", ascii, "x\r\n", "transient error (451): 4.3.0 Essayez plus tard", " MAIL", " RCPT"},
      {"clair-apres-220", ascii, "x\r\n", "tls error", " STARTTLS", " AUTH"},
  };
  // The failing cases also show where the client stops: without 8BITMIME it logs in but never
  // sends MAIL, and after a TLS error it never sends AUTH, so the password stays here.
  for (const auto& c : cas) {
    std::expected<void, std::string> r;
    auto j = dialogue(c.mode, [&] {
      r = envoyer_smtp("alice@courriel.test", "pw", false, c.enveloppe, message("faux@essai", c.corps));
    });
    // A TLS failure carries a variable detail, so only its beginning is compared. The form r ? ""
    // : r.error() is needed because error() may not be called on a success.
    if (c.erreur.empty())
      EXPECT_TRUE(r) << c.mode << " : " << r.error();
    else if (c.erreur == "tls error")
      EXPECT_TRUE(!r && r.error().starts_with(refus_envoi + "tls error: ")) << c.mode << " : " << (r ? "" : r.error());
    else
      EXPECT_EQ(r ? "" : r.error(), refus_envoi + c.erreur) << c.mode;
    EXPECT_NE(j.find(c.vu), std::string::npos) << c.mode << "\n" << j;
    EXPECT_EQ(j.find(c.jamais), std::string::npos) << c.mode << "\n" << j;
  }
}

TEST_F(SmtpFaux, SilenceDuServeurAuBoutDuDelai) {
  AccesSmtp court;
  // Both delays are cut to one second. The 15 s limit below lies between that and the 30 s of
  // silence, so staying under it proves that the client gave up by itself.
  court.delais = {1s, 1s};
  std::expected<void, std::string> r;
  auto debut = std::chrono::steady_clock::now();
  dialogue("muet", [&] {
    r = envoyer_smtp("alice@courriel.test", "pw", false, {"alice@courriel.test", {"bob@courriel.test"}},
                     message("muet@essai"), court);
  });
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), refus_envoi + "network error: ressource momentanément indisponible");
  EXPECT_LT(std::chrono::steady_clock::now() - debut, 15s);  // the peer stays mute 30 s
}

TEST_F(SmtpFaux, ChaqueAdresseEssayeeTourATour) {
  // The peer listens on 127.0.0.1 and 127.0.0.2; 127.0.0.3 and 127.0.0.4 refuse.
  // (The resolver would put 127.0.0.1 first whatever the file's order.)
  const auto hosts = env("VELTO_ESPACE") + "/hosts";
  const auto avant = lire_par_cat(hosts);
  // Puts the hosts file back however the test is left, an early return included. The old content
  // has to be read before the first rewrite, or the wrong text would be restored.
  struct Remise {
    std::string chemin, texte;
    ~Remise() { ecrire(chemin, texte); }
  } remise{hosts, avant};
  const Enveloppe e{"alice@courriel.test", {"bob@courriel.test"}};
  ecrire(hosts, "127.0.0.3 mail.courriel.test\n127.0.0.2 mail.courriel.test\n");
  std::expected<void, std::string> r;
  auto j = dialogue("normal", [&] { r = envoyer_smtp("alice@courriel.test", "pw", false, e, message("tour@essai")); });
  EXPECT_TRUE(r) << r.error();
  EXPECT_NE(j.find(" QUIT"), std::string::npos) << j;
  // IMAP keeps the first address.
  EXPECT_FALSE(connecter_tcp_vers("mail.courriel.test", port_soumission));

  ecrire(hosts, "127.0.0.3 mail.courriel.test\n127.0.0.4 mail.courriel.test\n");
  r = envoyer_smtp("alice@courriel.test", "pw", false, e, message("tour@essai"));
  EXPECT_EQ(r ? "" : r.error(), refus_envoi + "Connection error: connexion refusée");
  // The name now has no address at all, which must read as a failed lookup and not as the refused
  // connection of the step before.
  ecrire(hosts, "127.0.0.1 localhost\n");
  r = envoyer_smtp("alice@courriel.test", "pw", false, e, message("tour@essai"));
  EXPECT_EQ(r ? "" : r.error(), refus_envoi + "Connection error: could not resolve to any address");
}

}  // namespace
}  // namespace velto::mail
