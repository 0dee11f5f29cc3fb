// Read receipts against real peers, started by tests/integration/accuses_pairs.sh:
// Dovecot (VELTO_DOVECOT_CONF) with Postfix on 587 (VELTO_POSTFIX), then with
// Postfix stopped (VELTO_POSTFIX_ARRETE); elsewhere these tests are skipped.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <set>
#include <thread>

#include "aide/aide_repartiteur.hpp"
#include "aide/mail/aide_dovecot.hpp"
#include "mail/accuses/commandes_accuses.hpp"
#include "mail/commandes_mail.hpp"
#include "mail/lecture/lecture_mime.hpp"
#include "mail/imap/reserve_imap.hpp"
#include "socle/commandes.hpp"

namespace velto::mail {
namespace {

using namespace std::chrono_literals;
using velto::essais::appeler;
using velto::essais::env;
using velto::essais::occurrences;

using velto::essais::alice;
using velto::essais::bob;

// Turns a reply into one string, the JSON text on success or "erreur: " plus the error, so a
// single EXPECT_EQ can check either outcome. std::get throws if a successful reply holds something
// other than Json.
std::string json(const socle::ReponseCommande& r) {
  return r ? ecrire_json(std::get<Json>(*r)) : "erreur: " + r.error();
}

// Cases act through the registered commands and then check the result with doveadm, on the server
// itself, so a wrong reply and a wrong mailbox show up separately. Message UIDs come from the
// server and are never assumed, since the mailboxes keep what earlier cases stored.
class AccusesDovecot : public ::testing::Test, protected velto::essais::Dovecot {
 protected:
  // Runs before any SetUp, so the skip there cannot protect it and it needs its own test of
  // conf(). The derived suites inherit it, and it runs again for each of them.
  static void SetUpTestSuite() {
    if (!conf().empty()) {
      ASSERT_TRUE(velto::essais::comptes_alice_et_bob());
    }
  }
  void SetUp() override {
    if (conf().empty()) GTEST_SKIP() << "needs VELTO_DOVECOT_CONF (tests/integration/accuses_pairs.sh)";
    socle::oublier_commandes_pour_essais();
    enregistrer_commandes_accuses();
  }

  // Stores `octets` in the user's INBOX; its UID.
  static std::uint32_t deposer(const std::string& u, const std::string& octets) {
    const std::string f = env("VELTO_ESPACE") + "/depot.eml";
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before doveadm reads it. Binary mode keeps the CRLF line ends as given.
    std::ofstream(f, std::ios::binary | std::ios::trunc) << octets;
    doveadm("save -u " + u + " -m INBOX < " + f);
    return derniere_uid(u);
  }
  static std::uint32_t derniere_uid(const std::string& u) {
    auto t = doveadm("-f tab mailbox status -u " + u + " uidnext INBOX");
    // UIDNEXT is the UID the next message will get, so 26 means the last one stored has 25. This
    // is the message just saved as long as nothing else is delivered in between. stoul stops at
    // the final newline.
    return static_cast<std::uint32_t>(std::stoul(t.substr(t.rfind('\t') + 1))) - 1;  // "mailbox\tuidnext\nINBOX\t26\n"
  }
  static std::string drapeaux(const std::string& u, std::uint32_t uid) {
    return doveadm("fetch -u " + u + " flags mailbox INBOX uid " + std::to_string(uid));
  }
  // The UID of the message of that Message-ID, once it has arrived (0 when it never comes).
  static std::uint32_t arrive(const std::string& u, const std::string& champ, const std::string& valeur) {
    std::uint32_t uid = 0;
    // The lambda writes the UID through its reference, so the value outlives the wait. `champ` can
    // name any header: the cases here search by subject and by in-reply-to.
    velto::essais::attendre([&] {
      auto t = doveadm("search -u " + u + " mailbox INBOX header " + champ + " '" + valeur + "'");
      // Each line of the search result ends in " <uid>", so the text after the last space is the
      // UID of the last match. An empty answer leaves uid at 0 and the wait goes on.
      if (auto p = t.rfind(' '); p != std::string::npos && !t.empty()) uid = static_cast<std::uint32_t>(std::stoul(t.substr(p + 1)));
      return uid != 0;
    });
    return uid;
  }
  static socle::ReponseCommande accuse(const std::string& u, std::uint32_t uid, bool envoyer) {
    return appeler("mail_read_receipt", {{"username", u}, {"folder", "INBOX"}, {"uid", uid}, {"send", envoyer}});
  }
  static socle::ReponseCommande trouver(const std::string& u, const std::string& id) {
    return appeler("mail_find_read_receipts", {{"username", u}, {"messageId", id}});
  }
  // A message of bob's with the given extra header lines.
  static std::string recu(const std::string& id, const std::string& champs) {
    // `champs` lands between two header lines: it must be empty or made of whole lines ending in
    // CRLF, otherwise it would run into Date.
    return "From: alice@courriel.test\r\nTo: bob@courriel.test\r\nSubject: Essai\r\nMessage-ID: <" + id + ">\r\n" +
           champs + "Date: Wed, 16 Dec 2026 08:00:00 +0000\r\n\r\nBonjour\r\n";
  }

  // Must stay declared before ecoute_, which is built with a reference to it: members are
  // constructed in this order and destroyed in reverse.
  std::vector<std::string> notes_;
  velto::essais::EcouteChangements ecoute_{notes_};
};

// ------------------------------------------------------ with Postfix

class AccusesPostfix : public AccusesDovecot {
 protected:
  void SetUp() override {
    if (env("VELTO_POSTFIX").empty()) GTEST_SKIP() << "needs VELTO_POSTFIX (tests/integration/accuses_pairs.sh)";
    // GTEST_SKIP returns from the function it stands in, so a skip in the base still comes back
    // here; gtest then leaves out the test body. The base call has to come first because it clears
    // the registered commands.
    AccusesDovecot::SetUp();
    enregistrer_commandes_mail();
  }
};

// Follows one receipt the whole way round: alice's request, bob's answer, the message that reaches
// alice, then her search for it. Each step uses the UID or Message-ID found by the one before,
// hence the ASSERTs between them.
TEST_F(AccusesPostfix, AliceDemandeBobRepondAliceRetrouve) {
  // alice sends bob a message that asks for a receipt.
  const std::string sujet = "Réunion « budget »";
  auto envoi = appeler("mail_send", {{"username", alice},
                                     {"to", Json::array({Json{{"email", bob}}})},
                                     {"cc", Json::array()},
                                     {"bcc", Json::array()},
                                     {"subject", sujet},
                                     {"bodyText", "Bonjour Bob"},
                                     {"attachments", Json::array()},
                                     {"requestReadReceipt", true}});
  ASSERT_TRUE(envoi) << envoi.error();
  auto uid = arrive(bob, "subject", sujet);
  ASSERT_NE(uid, 0u);
  auto champ_id = doveadm("fetch -u " + bob + " hdr.message-id mailbox INBOX uid " + std::to_string(uid));
  // Cuts from "<" to ">" inclusive out of doveadm's "hdr.message-id: <x@y>" line. id keeps the
  // brackets and nu drops them: "<x@y>" gives "x@y".
  const std::string id = champ_id.substr(champ_id.find('<'), champ_id.rfind('>') - champ_id.find('<') + 1);
  const std::string nu = id.substr(1, id.size() - 2);
  // Forgets the notifications caused by the sending, so that the check below sees those of the
  // receipt alone.
  notes_.clear();

  auto r = accuse(bob, uid, true);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(json(r), "true");
  EXPECT_NE(drapeaux(bob, uid).find("$MDNSent"), std::string::npos);
  EXPECT_EQ(notes_, std::vector<std::string>{bob});
  EXPECT_EQ(json(accuse(bob, uid, true)), "false");  // already marked: nothing sent

  auto lu = arrive(alice, "in-reply-to", id);
  ASSERT_NE(lu, 0u);
  auto brut = doveadm("fetch -u " + alice + " text mailbox INBOX uid " + std::to_string(lu));
  // One unbroken pattern: the type, the report type and the boundary must stand on the same header
  // line, in this order. The leading newline ties it to the start of a line.
  EXPECT_NE(brut.find("\nContent-Type: multipart/report; report-type=disposition-notification; "
                      "boundary=\"accuse-lecture."),
            std::string::npos)
      << brut;
  EXPECT_NE(brut.find("\nAuto-Submitted: auto-replied\n"), std::string::npos) << brut;
  auto champ_sujet = doveadm("fetch -u " + alice + " hdr.subject mailbox INBOX uid " + std::to_string(lu));
  // Skips doveadm's "hdr.subject: " label; the first ": " is the label's, even though the subject
  // itself contains "Lu : ". The -1 below drops the final newline.
  const auto debut = champ_sujet.find(": ") + 2;
  EXPECT_EQ(decoder_texte_entete(champ_sujet.substr(debut, champ_sujet.size() - debut - 1)), "Lu : " + sujet)
      << champ_sujet;

  // Stops just before the date value, which changes from run to run, so the reply is compared by
  // its beginning. Doubled braces are literal braces for fmt.
  const std::string attendu = fmt::format(
      R"([{{"folder":"INBOX","uid":{},"from":[{{"email":"bob@courriel.test","name":null}}],"date":)", lu);
  // The search must give the same single receipt whether the identifier comes with its angle
  // brackets or without; the originalMessageId returned has none in both cases.
  for (const auto& forme : {id, nu}) {
    auto t = trouver(alice, forme);
    ASSERT_TRUE(t) << t.error();
    auto l = std::get<Json>(*t);
    ASSERT_EQ(l.size(), 1u) << l.dump();
    EXPECT_TRUE(json(t).starts_with(attendu)) << json(t);
    EXPECT_EQ(l[0]["finalRecipient"], "rfc822;bob@courriel.test");
    EXPECT_EQ(l[0]["disposition"], "manual-action/MDN-sent-manually; displayed");
    EXPECT_EQ(l[0]["originalMessageId"], nu);
  }
  // Only one receipt went out.
  std::this_thread::sleep_for(500ms);
  EXPECT_EQ(occurrences(doveadm("search -u " + alice + " mailbox INBOX header in-reply-to '" + id + "'"), "\n"), 1u);
}

TEST_F(AccusesPostfix, DemandesRefuseesOuDeclinees) {
  const std::string dnt = "Disposition-Notification-To: alice@courriel.test\r\n";
  const std::string masse = "Disposition-Notification-To: alice@courriel.test\r\nList-Id: <liste.courriel.test>\r\n";
  // Seven entries but six distinct addresses, since A1 repeats a1 in another case. This list is
  // refused.
  const std::string six =
      "Disposition-Notification-To: a1@courriel.test, a2@courriel.test, A1@courriel.test, a3@courriel.test,"
      " a4@courriel.test, a5@courriel.test, a6@courriel.test\r\n";
  // Three entries for two distinct addresses, alice being written twice in different case. This
  // list is accepted.
  const std::string cinq =
      "Disposition-Notification-To: alice@courriel.test, ALICE@courriel.test, bob@courriel.test\r\n";
  // `marque` covers two effects that go together: $MDNSent on the message and one change
  // notification. A refusal leaves neither. Declining replies "false" but does mark the message,
  // even for a mailing list, where sending is refused.
  struct Cas {
    std::string quoi, champs;
    bool envoyer;
    std::string reponse;
    bool marque;
  } cas[] = {
      {"liste envoyée", masse, true,
       "erreur: requete_invalide: Aucun accusé de lecture n’est envoyé pour une liste de diffusion, un message "
       "automatique ou un autre accusé.",
       false},
      {"liste déclinée", masse, false, "false", true},
      {"sans demande", "", true, "erreur: requete_invalide: Ce message ne demande pas d’accusé de lecture.", false},
      {"sans demande déclinée", "", false, "erreur: requete_invalide: Ce message ne demande pas d’accusé de lecture.",
       false},
      {"six adresses", six, true,
       "erreur: requete_invalide: Cette demande d’accusé vise trop d’adresses : il n’est pas envoyé.", false},
      {"adresses répétées", cinq, true, "true", true},
      {"demande ordinaire déclinée", dnt, false, "false", true},
  };
  int n = 0;
  for (const auto& c : cas) {
    auto uid = deposer(bob, recu(fmt::format("refus.{}@courriel.test", ++n), c.champs));
    // Cleared after the deposit and before the command, so the count below belongs to this case.
    notes_.clear();
    EXPECT_EQ(json(accuse(bob, uid, c.envoyer)), c.reponse) << c.quoi;
    EXPECT_EQ(drapeaux(bob, uid).find("$MDNSent") != std::string::npos, c.marque) << c.quoi;
    EXPECT_EQ(notes_.size(), c.marque ? 1u : 0u) << c.quoi;
  }
  EXPECT_EQ(json(accuse(bob, 999999, true)),
            "erreur: dossier_introuvable: Ce message n’existe plus sur le serveur. Actualisez la liste.");
}

// -------------------------------------------------- Postfix stopped

class AccusesSansPostfix : public AccusesDovecot {
 protected:
  void SetUp() override {
    if (env("VELTO_POSTFIX_ARRETE").empty())
      GTEST_SKIP() << "needs VELTO_POSTFIX_ARRETE (tests/integration/accuses_pairs.sh)";
    AccusesDovecot::SetUp();
  }
};

// The two notifications show the order of work: $MDNSent is set before the submission, then
// removed when that fails. The final flags alone could not tell this from a mark that was never
// set.
TEST_F(AccusesSansPostfix, EchecDeSoumissionSansMarqueRestee) {
  auto uid = deposer(bob, recu("sans-postfix@courriel.test", "Disposition-Notification-To: alice@courriel.test\r\n"));
  auto r = accuse(bob, uid, true);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().starts_with("reseau: ")) << r.error();
  EXPECT_EQ(drapeaux(bob, uid).find("$MDNSent"), std::string::npos) << drapeaux(bob, uid);
  EXPECT_EQ(notes_, (std::vector<std::string>{bob, bob}));  // set, then taken away
}

// ------------------------------------------------- finding receipts

// A receipt from bob for `cible`, padded to `taille` bytes when asked.
std::string accuse_de_bob(const std::string& cible, int n, const std::string& origine, std::size_t taille = 0) {
  // n sets the seconds of the date, so receipts numbered 1 to 25 run from 08:00:01 to 08:00:25 and
  // their date order is their order of deposit. `origine` is empty or a whole line ending in CRLF.
  std::string m = "From: bob@courriel.test\r\nTo: alice@courriel.test\r\nSubject: Lu : " + std::to_string(n) +
                  "\r\nIn-Reply-To: <" + cible + ">\r\nDate: Tue, 15 Dec 2026 08:00:" + fmt::format("{:02}", n % 60) +
                  " +0000\r\nMIME-Version: 1.0\r\nContent-Type: multipart/report; "
                  "report-type=disposition-notification; boundary=\"r\"\r\n\r\n--r\r\nContent-Type: text/plain\r\n\r\nLu.\r\n";
  m += "--r\r\nContent-Type: message/disposition-notification\r\n\r\nFinal-Recipient: rfc822;bob@courriel.test\r\n" +
       origine + "Disposition: manual-action/MDN-sent-manually; displayed\r\n\r\n--r--\r\n";
  // Pads the text part by exactly the missing bytes: with 100 missing, 98 "x" and a CRLF.
  // Inserting after "Lu." keeps the headers and the disposition part intact.
  if (taille > m.size()) m.insert(m.find("Lu.\r\n") + 5, std::string(taille - m.size() - 2, 'x') + "\r\n");
  return m;
}

TEST_F(AccusesDovecot, VingtPlusRecentsEtPasDeGrosFetch) {
  const std::string cible = "vingt.cinq@courriel.test";
  std::vector<std::uint32_t> uids;
  for (int i = 1; i <= 24; ++i) uids.push_back(deposer(alice, accuse_de_bob(cible, i, "")));
  auto gros = deposer(alice, accuse_de_bob(cible, 25, "Original-Message-ID: <" + cible + ">\r\n", 262145));
  // Has the server confirm the size first, because leaving this message out depends on it.
  ASSERT_EQ(doveadm("fetch -u " + alice + " size.virtual mailbox INBOX uid " + std::to_string(gros)),
            "size.virtual: 262145\n");
  // The log also holds the commands of earlier cases, so counts are taken as the difference
  // between this copy and the one made after the search.
  const auto avant = rawlog_complet();

  auto r = trouver(alice, cible);
  ASSERT_TRUE(r) << r.error();
  auto l = std::get<Json>(*r);
  // The 20 highest of 25 matches, the largest left out: uids[5..23], by date.
  ASSERT_EQ(l.size(), 19u) << l.dump();
  // uids[5] is receipt number 6, dated 08:00:06. Ascending dates therefore follow the order of the
  // vector.
  for (std::size_t i = 0; i < l.size(); ++i) EXPECT_EQ(l[i]["uid"], uids[5 + i]) << i;
  const auto apres = rawlog_complet();
  auto nouveaux = [&](const std::string& motif) { return occurrences(apres, motif) - occurrences(avant, motif); };
  EXPECT_EQ(nouveaux(" UID SEARCH HEADER Content-Type \"disposition-notification\" OR HEADER In-Reply-To \"" + cible +
                     "\" HEADER References \"" + cible + "\"\n"),
            1u);
  EXPECT_EQ(nouveaux(" UID SEARCH "), 1u);
  EXPECT_EQ(nouveaux("BODY.PEEK[HEADER.FIELDS"), 1u);
  EXPECT_EQ(nouveaux("(UID BODY.PEEK[])"), 1u);
  // The whole fetch names the 19 small receipts and not the large one.
  auto ligne = apres.substr(apres.rfind(" UID FETCH ", apres.rfind("(UID BODY.PEEK[])")));
  // " UID FETCH " is 11 characters long, so the list starts at 11 and runs to the next space: "
  // UID FETCH 6,7,8 (UID…" gives "6,7,8".
  ligne = ligne.substr(11, ligne.find(' ', 11) - 11);
  std::set<std::string> demandes;
  // Splits at the commas: for "6,7", p goes 0, 2, 4 and the loop ends past the size of 3. A range
  // such as "6:8" would stay one piece and fail the comparison below.
  for (std::size_t p = 0; p <= ligne.size();) {
    auto v = ligne.find(',', p);
    if (v == std::string::npos) v = ligne.size();
    demandes.insert(ligne.substr(p, v - p));
    p = v + 1;
  }
  std::set<std::string> attendues;
  for (std::size_t i = 5; i < 24; ++i) attendues.insert(std::to_string(uids[i]));
  EXPECT_EQ(demandes, attendues) << ligne;
}

// Each search opens INBOX read-only, also on the session the previous search
// gave back.
TEST_F(AccusesDovecot, ChaqueRechercheExamineInbox) {
  (void)commandes_par_session();
  const std::string id = "personne.examen@courriel.test";
  EXPECT_EQ(json(trouver(alice, id)), "[]");
  EXPECT_EQ(json(trouver(alice, id)), "[]");
  // No message bears this identifier, so neither search goes on to a FETCH. The single inner list
  // below means that both ran on one session.
  const std::string recherche = "UID SEARCH HEADER Content-Type \"disposition-notification\" OR HEADER In-Reply-To \"" +
                                id + "\" HEADER References \"" + id + "\"";
  EXPECT_EQ(commandes_par_session(), (std::vector<std::vector<std::string>>{
                                         {"EXAMINE \"INBOX\"", recherche, "NOOP", "EXAMINE \"INBOX\"", recherche}}));
}

TEST_F(AccusesDovecot, IdentifiantRefuseSansConnexion) {
  // Without this, a session kept from an earlier case could serve the commands, and an unchanged
  // login count would prove nothing.
  mail::reserve().oublier_sessions(std::nullopt);
  auto avant = occurrences(journal(), "imap-login: Login");
  EXPECT_EQ(json(trouver(alice, "a b")), "erreur: requete_invalide: Cet identifiant de message n’est pas valide.");
  EXPECT_EQ(json(trouver(alice, "<a<b>")), "erreur: requete_invalide: Cet identifiant de message n’est pas valide.");
  EXPECT_EQ(occurrences(journal(), "imap-login: Login"), avant);
  // A well-formed identifier on the same account gets an empty list, so the refusals above come
  // from the identifiers themselves.
  EXPECT_EQ(json(trouver(alice, "personne@courriel.test")), "[]");
}

}  // namespace
}  // namespace velto::mail
