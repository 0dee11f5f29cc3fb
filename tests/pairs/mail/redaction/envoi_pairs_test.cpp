// mail_send and mail_save_draft through the dispatcher, against the real Postfix
// on 587 and Dovecot that tests/integration/smtp_pairs.sh starts; elsewhere
// these tests are skipped.
#include "aide/aide_commune.hpp"
#include "aide/aide_repartiteur.hpp"
#include "aide/mail/aide_dovecot.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <sstream>
#include <thread>

#include "mail/crochets_copie.hpp"
#include "commun/base64.hpp"
#include "commun/texte.hpp"
#include "comptes/boites.hpp"
#include "comptes/credentials.hpp"
#include "comptes/credentials_trousseau.hpp"
#include "mail/commandes_mail.hpp"
#include "mail/imap/connexion_imap.hpp"
#include "socle/commandes.hpp"

namespace velto::mail {
namespace {

using namespace std::chrono_literals;
using velto::essais::env;
using velto::essais::occurrences;

using velto::essais::alice;
using velto::essais::bob;

// Runs each test only when VELTO_POSTFIX is set. Alice is the signed-in account, whose box uses
// the account password, while bob is an added box with a password of its own. The passwords are
// stored once for the whole suite, so a test that changes one has to put it back.
class EnvoiPostfix : public ::testing::Test, protected velto::essais::Dovecot {
 protected:
  // The account that is stored and the one whose keyring entry is rewritten must be the same,
  // since cle_compte derives the entry's name from this value.
  static comptes::StoredAccount compte() { return {"https://cloud.nuage.test", alice, "Alice", "", ""}; }
  static void SetUpTestSuite() {
    if (env("VELTO_POSTFIX").empty()) return;
    // alice is the signed-in account: her box uses the account password.
    ASSERT_TRUE(comptes::ecrire_compte_stocke(comptes::ENTREE_COMPTE, compte()));
    ASSERT_TRUE(comptes::enregistrer_trousseau(comptes::cle_compte(compte()), "secret-alice"));
    ASSERT_TRUE(comptes::enregistrer_boite(bob, "secret-bob"));
  }
  void SetUp() override {
    if (env("VELTO_POSTFIX").empty()) GTEST_SKIP() << "needs VELTO_POSTFIX (tests/integration/smtp_pairs.sh)";
    // A refusal remembered from an earlier test would make a send fail without reaching the
    // server, so each test starts with none.
    oublier_refus_connus(std::nullopt);
    socle::oublier_commandes_pour_essais();
    enregistrer_commandes_mail();
    // The hooks are global: they are copied before noter_changement is replaced, and TearDown puts
    // the copy back. The lambda captures this fixture, so it must not stay installed once the test
    // object is gone.
    sauve_ = mail::crochets_cache_mail();
    mail::crochets_cache_mail().noter_changement = [this](std::string_view b) { notes_.emplace_back(b); };
  }
  void TearDown() override {
    // GoogleTest runs TearDown even when SetUp skipped. In that case sauve_ was never filled, and
    // restoring it would replace the real hooks with empty ones.
    if (!env("VELTO_POSTFIX").empty()) mail::crochets_cache_mail() = sauve_;
  }

  // The arguments both commands require, for a message whose subject is unique.
  static Json message(const std::string& de, const std::string& sujet, Json to = Json::array(), Json bcc = Json::array()) {
    // Every required key is present, even when its list is empty, so a test can erase one to see
    // it reported missing. The optional keys (sentFolder, draftsFolder, replaces) are added by the
    // tests.
    return Json{{"username", de}, {"to", std::move(to)},   {"cc", Json::array()}, {"bcc", std::move(bcc)},
                {"subject", sujet}, {"bodyText", "Bonjour"}, {"attachments", Json::array()}};
  }
  static Json a(const std::string& qui) { return Json::array({Json{{"email", qui}}}); }
  static std::string json(const socle::ReponseCommande& r) {
    // Puts success and failure in one comparable string: a reply of true gives "true", and an
    // error gets the prefix "erreur: ".
    return r ? ecrire_json(std::get<Json>(*r)) : "erreur: " + r.error();
  }
  static std::string maillog() { return velto::essais::lire(env("VELTO_POSTFIX") + "/maillog"); }
  // Counts over the whole log, which keeps growing from test to test, so only the difference from
  // a count taken beforehand means anything.
  static std::size_t connexions_smtp() { return occurrences(maillog(), "]: connect from "); }
  // The count once Postfix's log has caught up with `attendu`, or after
  // `plafond` (a case that expects fewer gives the connection that time to show).
  static std::size_t connexions_smtp_au_moins(std::size_t attendu, std::chrono::milliseconds plafond = 30s) {
    // The count is read again after the wait and may exceed `attendu`, which lets an equality
    // check catch one connection too many as well as one too few.
    velto::essais::attendre([&] { return connexions_smtp() >= attendu; }, plafond);
    return connexions_smtp();
  }
  // The header fields of the message with this subject ("" when absent; with
  // `attendre`, bob's copy is waited for: Postfix hands it over by LMTP).
  static std::string entetes(const std::string& qui, const std::string& dossier, const std::string& sujet,
                             bool attendre = false) {
    std::string t;
    // Each call overwrites t, so whichever branch runs below, t holds the last answer fetched. The
    // mailbox and the subject go between single quotes in the query, so neither may contain one.
    auto present = [&] {
      return !(t = doveadm("fetch -u " + qui + " 'flags hdr' mailbox '" + dossier + "' header subject '" + sujet + "'"))
                  .empty();
    };
    if (attendre)
      velto::essais::attendre(present);
    else
      present();
    return t;
  }
  // The flags of a stored message, \Recent aside (Dovecot's own).
  static std::string drapeaux(const std::string& entetes) {
    std::istringstream in(champ(entetes, "flags"));
    std::vector<std::string> d;
    for (std::string f; in >> f;)
      if (f != "\\Recent") d.push_back(f);
    // Sorted so that the order in which Dovecot lists the flags does not matter: "\Seen \Draft"
    // becomes "\Draft \Seen".
    std::sort(d.begin(), d.end());
    std::string r;
    for (const auto& f : d) r += (r.empty() ? "" : " ") + f;
    return r;
  }
  static std::string champ(const std::string& entetes, const std::string& nom) {
    // The added line feed lets a field on the very first line match the same pattern as the
    // others, and the name must then start a line. For "flags: \Seen", the match is at 0 and the
    // value starts at 0 + 5 + 3 = 8, past the line feed, the colon and the space.
    const auto texte = "\n" + entetes;
    auto p = texte.find("\n" + nom + ": ");
    if (p == std::string::npos) return "";
    p += nom.size() + 3;
    // Stops at the end of the line, so a folded field gives its first line only. Without a further
    // line feed the length is huge and substr cuts it at the end of the text.
    return texte.substr(p, texte.find('\n', p) - p);
  }
  // The UIDs doveadm finds in alice's drafts for this subject.
  static std::vector<std::string> brouillons(const std::string& sujet) {
    std::vector<std::string> uids;
    std::istringstream in(doveadm("search -u " + alice + " mailbox Drafts header subject '" + sujet + "'"));
    // Each result is a pair, the mailbox GUID then the UID; only the second is kept.
    for (std::string guid, uid; in >> guid >> uid;) uids.push_back(uid);
    return uids;
  }

  // The boxes reported as changed, in order. They are copied into strings because the hook
  // receives only a view.
  std::vector<std::string> notes_;
  mail::CrochetsCacheMail sauve_;
};

TEST_F(EnvoiPostfix, CopieCacheeSeulementEtCopieDansEnvoyes) {
  auto r = velto::essais::appeler("mail_send", [] {
    auto m = message(alice, "envoi-bcc", Json::array(), a(bob));
    m["sentFolder"] = "Sent";
    return m;
  }());
  EXPECT_EQ(json(r), "true");
  EXPECT_EQ(notes_, std::vector<std::string>{alice});
  // Bob's copy is waited for because delivery goes on after the command has replied. The copy in
  // Sent is not: it must be there by the time mail_send answers true.
  auto chez_bob = entetes(bob, "INBOX", "envoi-bcc", true);
  ASSERT_NE(chez_bob, "") << maillog();
  // The blind recipient must not show in what is delivered, yet alice's own copy keeps the field.
  EXPECT_EQ(champ(chez_bob, "Bcc"), "") << chez_bob;
  auto envoyes = entetes(alice, "Sent", "envoi-bcc");
  ASSERT_NE(envoyes, "");
  EXPECT_EQ(drapeaux(envoyes), "\\Seen") << envoyes;
  EXPECT_EQ(champ(envoyes, "Bcc"), bob) << envoyes;
  // Checked first, because two missing fields would both read as "" and compare equal.
  EXPECT_NE(champ(envoyes, "Message-ID"), "");
  EXPECT_EQ(champ(envoyes, "Message-ID"), champ(chez_bob, "Message-ID"));
  EXPECT_EQ(champ(envoyes, "Date"), champ(chez_bob, "Date"));
  EXPECT_NE(maillog().find("sasl_username=alice@courriel.test"), std::string::npos);
}

// An attachment larger than every buffer on the way reaches bob by SMTP and
// the copy in Sent by APPEND whole, byte for byte once decoded.
TEST_F(EnvoiPostfix, PieceJointeIntacteChezBobEtDansEnvoyes) {
  // 300001 is 3 × 100000 + 1, so the base64 text has 400004 characters and ends with padding.
  std::string piece(300001, '\0');
  // A fixed formula, so a failure can be reproduced, that yields varied bytes, not just printable
  // ones: index 0 gives 0 and index 1 gives 187 (324027 modulo 256).
  for (std::size_t i = 0; i < piece.size(); ++i) piece[i] = static_cast<char>((i * 2654435761u) >> 13);
  const std::string b = base64_encoder(piece);
  auto m = message(alice, "envoi-piece", a(bob));
  m["sentFolder"] = "Sent";
  m["attachments"] = Json::array({Json{{"filename", "piece.bin"}, {"contentBase64", b}}});
  ASSERT_EQ(json(velto::essais::appeler("mail_send", m)), "true");
  ASSERT_NE(entetes(bob, "INBOX", "envoi-piece", true), "") << maillog();
  for (const auto& [qui, dossier] : {std::pair{bob, "INBOX"}, std::pair{alice, "Sent"}}) {
    SCOPED_TRACE(dossier);
    auto section = [&](const std::string& champ) {
      // Dovecot decodes the second MIME part, the attachment that follows the body text, and
      // doveadm puts the section's name on a line before it.
      return doveadm("fetch -u " + qui + " '" + champ + "' mailbox '" + dossier + "' header subject envoi-piece");
    };
    // Compared whole, not printed: it is too long.
    EXPECT_TRUE(section("binary.2") == "binary.2:\n" + piece);
  }
}

// The reply tells whether the copy was filed, not whether the mail left: here it is false rather
// than an error, bob still gets the message and the change is still noted.
TEST_F(EnvoiPostfix, SansCopieLeMessagePartQuandMeme) {
  // No sent folder, one the server does not have, one the copy refuses.
  struct Cas {
    const char* sujet;
    std::optional<std::string> dossier;
  } cas[] = {{"envoi-sans-copie", std::nullopt}, {"envoi-nulle-part", "Nulle-part"}, {"envoi-guillemet", "a\"b"}};
  for (const auto& c : cas) {
    // The list grows through the loop, and each case expects exactly one entry.
    notes_.clear();
    auto m = message(alice, c.sujet, a(bob));
    if (c.dossier) m["sentFolder"] = *c.dossier;
    EXPECT_EQ(json(velto::essais::appeler("mail_send", m)), "false") << c.sujet;
    EXPECT_EQ(notes_, std::vector<std::string>{alice}) << c.sujet;
    EXPECT_NE(entetes(bob, "INBOX", c.sujet, true), "") << c.sujet;
  }
}

TEST_F(EnvoiPostfix, ArgumentsEtChampsRefusesAvantToutServeur) {
  auto avant = connexions_smtp();
  Json sans_cc = message(alice, "envoi-sans-cc", a(bob));
  // A missing key is reported by the dispatcher in its own words, unlike the requete_invalide
  // errors of the command itself.
  sans_cc.erase("cc");
  // A line break inside the quoted part of an address would end the SMTP line early and make RSET
  // a command.
  Json adresse = message(alice, "envoi-adresse", Json::array({Json{{"email", "\"a\r\nRSET\"@x.com"}}}));
  struct Cas {
    Json charge;
    std::string reponse;
  } cas[] = {
      {message(alice, "envoi-personne"), "erreur: requete_invalide: Indiquez au moins un destinataire."},
      {sans_cc, "erreur: invalid args `cc` for command `mail_send`: command mail_send missing required key cc"},
      {message(alice, "a\r\nBcc: x@y", a(bob)), "erreur: requete_invalide: L’objet du message tient sur une ligne."},
      {adresse, "erreur: requete_invalide: Adresse invalide : \"a\r\nRSET\"@x.com"},
  };
  for (const auto& c : cas) EXPECT_EQ(json(velto::essais::appeler("mail_send", c.charge)), c.reponse);
  EXPECT_TRUE(notes_.empty());
  // Gives an unwanted connection 3 s to show in the log, then requires that there was none.
  EXPECT_EQ(connexions_smtp_au_moins(avant + 1, 3s), avant);
}

TEST_F(EnvoiPostfix, DestinataireInconnuRienNEstLivre) {
  auto r = velto::essais::appeler("mail_send", message(alice, "envoi-inconnu", Json::array({Json{{"email", bob}},
                                                                                     Json{{"email", "nobody@courriel.test"}}})));
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().starts_with("reseau: Le serveur a refusé l’envoi : permanent error (550): ")) << r.error();
  EXPECT_TRUE(notes_.empty());
  // An absence cannot be waited for, so a copy wrongly delivered to bob, the valid recipient, gets
  // half a second to arrive.
  std::this_thread::sleep_for(500ms);
  EXPECT_EQ(entetes(bob, "INBOX", "envoi-inconnu"), "");
}

TEST_F(EnvoiPostfix, MotDePasseRefuseNEstPasRepresente) {
  // bob's own password, then the account password standing in for alice's box.
  struct Cas {
    std::string boite;
    bool repli;
  } cas[] = {{bob, false}, {alice, true}};
  for (const auto& c : cas) {
    if (c.repli)
      ASSERT_TRUE(comptes::enregistrer_trousseau(comptes::cle_compte(compte()), "mauvais"));
    else
      ASSERT_TRUE(comptes::enregistrer_boite(bob, "mauvais"));
    // Taken again for each box, so that the two counts below concern this case alone.
    auto avant = connexions_smtp();
    auto r = velto::essais::appeler("mail_send", message(c.boite, "envoi-refuse", a(alice)));
    EXPECT_EQ(json(r), "erreur: identifiants_refuses: " + texte_refus(c.repli)) << c.boite;
    EXPECT_EQ(connexions_smtp_au_moins(avant + 1), avant + 1) << c.boite;
    // Again: the same answer, without a new connection. In capitals too, for
    // the account's box; an added box's entry is named by its address as typed.
    auto encore = velto::essais::appeler("mail_send", message(c.boite, "envoi-refuse", a(alice)));
    EXPECT_EQ(json(encore), json(r)) << c.boite;
    auto capitales = velto::essais::appeler("mail_send", message(majuscules_ascii(c.boite), "envoi-refuse", a(alice)));
    EXPECT_EQ(json(capitales),
              c.repli ? json(r)
                      : "erreur: secret_absent: Aucun mot de passe enregistré pour « BOB@COURRIEL.TEST ». Ajoutez cette "
                        "boîte dans le Mail, avec le « + » à côté de « Boîtes ».")
        << c.boite;
    // Covers all three sends: only the first may have connected.
    EXPECT_EQ(connexions_smtp_au_moins(avant + 2, 3s), avant + 1) << c.boite;
    // Only a refusal of the account password standing in for a box is listed here, so alice
    // appears and bob does not.
    auto repli = comptes::lire_refus_repli();
    EXPECT_EQ(std::find(repli.begin(), repli.end(), c.boite) != repli.end(), c.repli) << c.boite;
  }
  EXPECT_TRUE(notes_.empty());
  // The checks above call texte_refus themselves and would pass with any wording, so the text is
  // spelled out once.
  EXPECT_EQ(texte_refus(false),
            "La messagerie refuse le mot de passe enregistré pour cette boîte. Retapez-le avec « Mot de passe de la "
            "boîte » : d’ici là, VeltoSuite ne le représente plus, pour que le serveur ne bloque pas votre connexion.");
  // The stored passwords and the list of refusals outlive this test, and the next ones need both
  // boxes to log in.
  ASSERT_TRUE(comptes::enregistrer_trousseau(comptes::cle_compte(compte()), "secret-alice"));
  ASSERT_TRUE(comptes::enregistrer_boite(bob, "secret-bob"));
  comptes::retirer_refus_repli(alice);
}

TEST_F(EnvoiPostfix, BrouillonRetrouveEtRemplace) {
  auto premier = [] {
    auto m = message(alice, "brouillon-bcc", Json::array(), a(bob));
    m["draftsFolder"] = "Drafts";
    return m;
  }();
  auto r = velto::essais::appeler("mail_save_draft", premier);
  ASSERT_TRUE(r) << r.error();
  auto uids = brouillons("brouillon-bcc");
  ASSERT_EQ(uids.size(), 1u);
  // The reply is the bare UID of the stored draft, the value to send back in replaces.
  EXPECT_EQ(json(r), uids[0]);
  auto stocke = entetes(alice, "Drafts", "brouillon-bcc");
  EXPECT_EQ(drapeaux(stocke), "\\Draft \\Seen") << stocke;
  EXPECT_EQ(champ(stocke, "Bcc"), bob) << stocke;
  EXPECT_EQ(notes_, std::vector<std::string>{alice});

  auto second = premier;
  second["replaces"] = std::get<Json>(*r);
  auto r2 = velto::essais::appeler("mail_save_draft", second);
  ASSERT_TRUE(r2) << r2.error();
  // The list holds just the new UID: the earlier draft is gone, and the new one did not take over
  // its number.
  EXPECT_EQ(brouillons("brouillon-bcc"), std::vector<std::string>{json(r2)});
  EXPECT_NE(json(r2), json(r));

  auto mauvais = premier;
  mauvais["draftsFolder"] = "Brouillons\"";
  // A quotation mark in the folder name is an error here, whereas in mail_send it only costs the
  // copy: without its folder a draft would be kept nowhere.
  EXPECT_EQ(json(velto::essais::appeler("mail_save_draft", mauvais)),
            "erreur: requete_invalide: Ce nom de dossier ne peut pas recevoir de message.");
  // One note for each of the two saves, none for the refused one.
  EXPECT_EQ(notes_.size(), 2u);
}

}  // namespace
}  // namespace velto::mail
