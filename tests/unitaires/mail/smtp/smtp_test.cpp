// The SMTP dialogue against a scripted peer on a socket pair (TLS left out:
// STARTTLS switches to the same plain stream), and the errors it answers.
#include "mail/smtp/smtp.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include "commun/base64.hpp"
#include "aide/mail/faux_serveur.hpp"
#include "mail/erreurs_mail.hpp"
#include "mail/imap/connexion_imap.hpp"
#include "mail/smtp/smtp_auth.hpp"

namespace velto::mail {
namespace {

using namespace std::string_literals;

// The peer's replies; every one ends with CR LF, and "FERMER" hangs up.
struct Scenario {
  // Each reply string may hold several lines: "250-" marks one that is followed by another, "250 "
  // the last.
  std::string accueil = "220 faux ESMTP\r\n";
  // The EHLO replies after their first line, the peer's name.
  std::string ehlo_clair = "250-STARTTLS\r\n250 AUTH PLAIN LOGIN\r\n";
  // Sent once STARTTLS has been accepted, so a case can make the server offer different things
  // before and after the switch.
  std::string ehlo_chiffre = "250-8BITMIME\r\n250-SMTPUTF8\r\n250 AUTH PLAIN LOGIN\r\n";
  std::vector<std::string> auth = {"235 2.7.0 ok\r\n"};  // to AUTH, then to each answer in turn
  std::string mail = "250 ok\r\n", rcpt = "250 ok\r\n", fin = "250 queued\r\n";
};

// The peer's answer to each line, and where it stands in the dialogue.
struct Repondeur {
  // Called for one received line at a time, this keeps the state that tells a command from message
  // text or from an answer to a login demand. The order of the tests matters, as the same words
  // may appear in all three.
  Scenario s;
  bool chiffre = false, en_donnees = false;
  // Index of the next reply in `s.auth`; a value at or past the end means no login exchange is
  // under way.
  std::size_t auth = 0;

  std::string operator()(const std::string& l) {
    // Tested first, so message text that looks like a command isn't answered as one. Only a lone
    // dot ends the data; a line such as "..x" does not.
    if (en_donnees) {
      if (l != ".") return "MUET";
      en_donnees = false;
      return s.fin;
    }
    // With three replies, AUTH returns the first and sets the index to 1, the user name gets the
    // second, the password the third, and the index is then 3, so MAIL is read as a command. With
    // a single reply the index already equals the size after AUTH.
    if (auth > 0 && auth < s.auth.size()) return s.auth[auth++];
    auth = s.auth.size();
    if (l.starts_with("EHLO")) {
      const auto& x = chiffre ? s.ehlo_chiffre : s.ehlo_clair;
      // FERMER has to be returned alone to hang up. Otherwise the name line goes in front with
      // code 250, which is how a scenario's "251 AUTH PLAIN" produces a reply whose codes differ.
      return x == "FERMER" ? x : "250-faux.courriel.test\r\n" + x;
    }
    // From here on the next EHLO gets the second set of extensions.
    if (l == "STARTTLS") {
      chiffre = true;
      return "220 go ahead\r\n";
    }
    if (l.starts_with("AUTH")) {
      auth = 1;
      return s.auth.front();
    }
    if (l.starts_with("MAIL")) return s.mail;
    if (l.starts_with("RCPT")) return s.rcpt;
    if (l == "DATA") {
      en_donnees = true;
      return "354 go\r\n";
    }
    if (l == "QUIT") return "221 bye\r\n";
    return "500 what?\r\n";
  }
};

class PairSmtp {
 public:
  // The responder takes its own copy of the scenario, so the dialogue state starts afresh for each
  // pair.
  explicit PairSmtp(const Scenario& s) : serveur_(s.accueil, Repondeur{s}, essais::FauxServeur::Forme::lignes) {}

  std::expected<void, EchecSmtp> soumettre(const Enveloppe& e, std::string_view message) {
    std::expected<void, EchecSmtp> r;
    {
      // This opener stands in for the TLS handshake and returns a plain stream on the same
      // descriptor, so the peer can read what follows STARTTLS.
      TransportLigne t(serveur_.client(), [](int fd) -> std::expected<std::unique_ptr<imap::Flux>, EchecLiaison> {
        return imap::flux_descripteur(fd);
      });
      // The qualifier is needed: a bare `soumettre` would find this class's own method, which
      // takes other arguments.
      r = mail::soumettre(t, "alice@courriel.test", "secret", e, message);
    }
    // Waits until the transport has been destroyed by the end of the block above. The received
    // lines are read by the tests after this call, once the peer has finished.
    serveur_.attendre_fin();
    return r;
  }
  // Every line the peer received, data lines included.
  std::vector<std::string> lignes() { return serveur_.commandes(); }
  bool a_recu(std::string_view debut) { return serveur_.a_recu(debut); }

 private:
  essais::FauxServeur serveur_;
};

// Two recipients, so that one RCPT per address can be seen.
const Enveloppe enveloppe{"alice@courriel.test", {"bob@courriel.test", "carole@courriel.test"}};

// A line that begins with a dot gets one more, giving "..x" and "...y". The message has no final
// line end, yet "fin" must be closed before the lone dot, or the two would run together and the
// peer would wait for more.
TEST(SoumissionSmtp, DialogueCompletAvecTransparenceDesPoints) {
  PairSmtp p({});
  ASSERT_TRUE(p.soumettre(enveloppe, "Subject: t\r\n\r\n.x\r\n..y\r\nfin"));
  // EHLO appears twice because what was offered before the switch must be asked again. The
  // credentials begin with a NUL, so the literal needs its `s` suffix: as a plain C string it
  // would be read as empty.
  std::vector<std::string> attendu{"EHLO [127.0.0.1]",
                                   "STARTTLS",
                                   "EHLO [127.0.0.1]",
                                   "AUTH PLAIN " + base64_encoder("\0alice@courriel.test\0secret"s),
                                   "MAIL FROM:<alice@courriel.test>",
                                   "RCPT TO:<bob@courriel.test>",
                                   "RCPT TO:<carole@courriel.test>",
                                   "DATA",
                                   "Subject: t",
                                   "",
                                   "..x",
                                   "...y",
                                   "fin",
                                   ".",
                                   "QUIT"};
  EXPECT_EQ(p.lignes(), attendu);
}

// The extra MAIL FROM parameters depend on what is sent as well as on what the server offers: a
// non-ASCII message brings BODY=8BITMIME, a non-ASCII recipient brings SMTPUTF8, and with both,
// SMTPUTF8 comes first.
TEST(SoumissionSmtp, LoginEtParametresDeMailFrom) {
  const std::string login = base64_encoder("alice@courriel.test"), mdp = base64_encoder("secret");
  struct Cas {
    const char* nom;
    std::string ehlo_chiffre;
    std::vector<std::string> auth;
    Enveloppe enveloppe;
    std::string message;
    std::vector<std::string> attendu;  // received in this order, among the others
  } cas[] = {
      {"LOGIN seul, demandes de casse et de forme variées",
       "250 AUTH LOGIN\r\n",
       {"334 " + base64_encoder("User Name\0"s) + "\r\n", "334 " + base64_encoder("PASSWORD:") + "\r\n", "235 ok\r\n"},
       enveloppe,
       "x\r\n",
       {"AUTH LOGIN", login, mdp, "MAIL FROM:<alice@courriel.test>"}},
      {"PLAIN préféré à LOGIN, CRAM-MD5 laissé",
       "250 AUTH CRAM-MD5 LOGIN PLAIN\r\n",
       {"235 ok\r\n"},
       enveloppe,
       "x\r\n",
       {"AUTH PLAIN "}},
      {"message 8 bits",
       "250-8BITMIME\r\n250 AUTH PLAIN\r\n",
       {"235 ok\r\n"},
       enveloppe,
       "é\r\n",
       {"MAIL FROM:<alice@courriel.test> BODY=8BITMIME"}},
      {"enveloppe UTF-8 et message 8 bits",
       "250-8BITMIME\r\n250-SMTPUTF8\r\n250 AUTH PLAIN\r\n",
       {"235 ok\r\n"},
       {"alice@courriel.test", {"josé@exemple.fr"}},
       "é\r\n",
       {"MAIL FROM:<alice@courriel.test> SMTPUTF8 BODY=8BITMIME", "RCPT TO:<josé@exemple.fr>"}},
  };
  for (const auto& c : cas) {
    Scenario s;
    s.ehlo_chiffre = c.ehlo_chiffre;
    s.auth = c.auth;
    PairSmtp p(s);
    auto r = p.soumettre(c.enveloppe, c.message);
    ASSERT_TRUE(r) << c.nom << " : " << decrire(r.error());
    auto v = p.lignes();
    auto it = v.begin();
    for (const auto& a : c.attendu) {
      // The search resumes from the line last found, which checks the order while allowing other
      // lines between. Matching is by prefix, so "AUTH PLAIN " stands for any credentials.
      it = std::find_if(it, v.end(), [&](const std::string& l) { return l.starts_with(a); });
      ASSERT_NE(it, v.end()) << c.nom << " : " << a;
    }
  }
}

// Each failure must stop the dialogue at its own step and keep a precise description. The lines of
// a multi-line refusal are joined with a space once their codes are removed, as in the 550 case.
// An address holding CR LF is refused before it is written, since its "RSET" part would otherwise
// reach the peer as a command.
TEST(SoumissionSmtp, EchecsDecritsEtCeQuiNEstPasEnvoye) {
  Scenario base;
  // Works on a copy of the default scenario, so a change made for one case can't leak into the
  // next.
  auto avec = [&](auto changer) {
    Scenario s = base;
    changer(s);
    return s;
  };
  // A peer that asks for the user name over and over: each demand is valid by itself, so the
  // client has to give up on their number.
  std::vector<std::string> onze(11, "334 " + base64_encoder("Username:") + "\r\n");
  struct Cas {
    Scenario s;
    Enveloppe enveloppe;
    // Usually the command that would come next had the step succeeded: DATA after a refused
    // recipient, RCPT after a refused sender.
    std::string message, description, jamais;  // `jamais`: a line the peer must not receive
  } cas[] = {
      {avec([](Scenario& s) { s.ehlo_clair = "250 AUTH PLAIN\r\n"; }), enveloppe, "x\r\n",
       "internal client error: STARTTLS is not supported on this server", "AUTH"},
      // AUTH heard before TLS only.
      {avec([](Scenario& s) { s.ehlo_chiffre = "250 8BITMIME\r\n"; }), enveloppe, "x\r\n",
       "internal client error: No compatible authentication mechanism was found", "AUTH"},
      {avec([](Scenario& s) {
         // Offers LOGIN alone, since PLAIN would be preferred and no demand would then be
         // answered.
         s.ehlo_chiffre = "250 AUTH LOGIN\r\n";
         s.auth = {"334 " + base64_encoder("Who are you?") + "\r\n"};
       }),
       enveloppe, "x\r\n", "internal client error: Unrecognized challenge", "MAIL"},
      {avec([&](Scenario& s) {
         s.ehlo_chiffre = "250 AUTH LOGIN\r\n";
         s.auth = onze;
       }),
       enveloppe, "x\r\n", "response error: Unexpected number of challenges", "MAIL"},
      {avec([](Scenario& s) { s.auth = {"535 5.7.8 Error: authentication failed\r\n"}; }), enveloppe, "x\r\n",
       "permanent error (535): 5.7.8 Error: authentication failed", "MAIL"},
      {avec([](Scenario& s) { s.ehlo_chiffre = "250-SMTPUTF8\r\n250 AUTH PLAIN\r\n"; }), enveloppe, "é\r\n",
       "internal client error: Message contains non-ascii chars but server does not support 8BITMIME", "MAIL"},
      {avec([](Scenario& s) { s.ehlo_chiffre = "250-8BITMIME\r\n250 AUTH PLAIN\r\n"; }),
       {"alice@courriel.test", {"josé@exemple.fr"}},
       "x\r\n",
       "internal client error: Envelope contains non-ascii chars but server does not support SMTPUTF8",
       "MAIL"},
      {avec([](Scenario& s) { s.rcpt = "550-5.1.1 <bob@courriel.test>:\r\n550 User unknown\r\n"; }), enveloppe, "x\r\n",
       "permanent error (550): 5.1.1 <bob@courriel.test>: User unknown", "DATA"},
      {avec([](Scenario& s) { s.mail = "451 4.3.0 try later\r\n"; }), enveloppe, "x\r\n",
       "transient error (451): 4.3.0 try later", "RCPT"},
      {avec([](Scenario& s) { s.accueil = "554 5.3.2 go away\r\n"; }), enveloppe, "x\r\n",
       "permanent error (554): 5.3.2 go away", "EHLO"},
      {avec([](Scenario& s) { s.accueil = "bonjour\r\n"; }), enveloppe, "x\r\n",
       "response error: invalid reply line: bonjour", "EHLO"},
      {avec([](Scenario& s) { s.ehlo_chiffre = "251 AUTH PLAIN\r\n"; }), enveloppe, "x\r\n",
       "response error: reply codes differ between lines", "AUTH"},
      {base,
       {"alice@courriel.test", {"\"a\r\nRSET\"@x.com"}},
       "x\r\n",
       "internal client error: command contains CR, LF or NUL",
       "RSET"},
      {base,
       {"alice@courriel.test", {"a\0b@x.com"s}},
       "x\r\n",
       "internal client error: command contains CR, LF or NUL",
       "RCPT"},
  };
  for (const auto& c : cas) {
    PairSmtp p(c.s);
    auto r = p.soumettre(c.enveloppe, c.message);
    ASSERT_FALSE(r) << c.description;
    EXPECT_EQ(decrire(r.error()), c.description);
    EXPECT_FALSE(p.a_recu(c.jamais)) << c.description;
    // The connection still works: it is ended by QUIT.
    EXPECT_EQ(p.lignes().back(), "QUIT") << c.description;
  }
}

TEST(SoumissionSmtp, ConnexionFermeeSansQuit) {
  // The peer hangs up instead of answering EHLO.
  PairSmtp p({.accueil = "220 faux\r\n", .ehlo_clair = "FERMER"});
  // A closed connection differs from the failures above: there is no one left to say QUIT to, so
  // the client must not send it.
  auto r = p.soumettre(enveloppe, "x\r\n");
  ASSERT_FALSE(r);
  EXPECT_EQ(decrire(r.error()), "network error: connection closed by the server");
  EXPECT_FALSE(p.a_recu("QUIT"));
}

// Case is ignored, and a demand may end with a colon or with a NUL, but not both: "Password:" and
// "Password\0" are answered, "Password:\0" is not. A trailing space or another word such as
// "Login:" gives nullopt, as does a demand that isn't base64.
TEST(SoumissionSmtp, ReponsesAuxDemandesDeLogin) {
  struct Cas {
    std::string demande;
    std::optional<std::string> reponse;
  } cas[] = {
      {"Username:", "alice"},         {"username", "alice"},        {"USER NAME", "alice"},
      {"User Name\0"s, "alice"},      {"Password", "pw"},           {"password:", "pw"},
      {"Password\0"s, "pw"},          {"Username: ", std::nullopt}, {"Login:", std::nullopt},
      {"Password:\0"s, std::nullopt},
  };
  for (const auto& c : cas) {
    auto r = smtp::reponse_login(base64_encoder(c.demande), "alice", "pw");
    // The answer is base64 as well, so the expected value is encoded before the comparison.
    EXPECT_EQ(r, c.reponse ? std::optional(base64_encoder(*c.reponse)) : std::nullopt) << c.demande;
  }
  EXPECT_EQ(smtp::reponse_login("pas du base64!", "alice", "pw"), std::nullopt);
}

TEST(ErreurEnvoi, RefusDuMotDePasseMemoriseLesAutresTraduits) {
  // Remembered refusals are shared by the whole program, so the test clears them before it starts
  // and again halfway; otherwise an earlier one could decide the result.
  oublier_refus_connus(std::nullopt);
  EchecSmtp refus{EchecSmtp::Genre::permanent, "5.7.8 Error: authentication failed", 535};
  // This call does two things: it translates the 535 into the refused-credentials error and
  // records the address and password, which the next checks rely on.
  EXPECT_EQ(erreur_envoi(refus, "Zoe@Courriel.test", "faux", false),
            erreur_mail(code::identifiants_refuses, texte_refus(false)));
  // Known from now on, in any letter case of the address, with this password only.
  EXPECT_EQ(refus_memorise("ZOE@courriel.test", "faux", false).error(),
            erreur_envoi(refus, "zoe@courriel.test", "faux", false));
  // Another password must still be tried, or a user who corrects a mistake would stay locked out.
  EXPECT_TRUE(refus_memorise("zoe@courriel.test", "autre", false));
  oublier_refus_connus(std::nullopt);

  // A permanent error is not enough to blame the password: 550 concerns the recipient, so its text
  // is passed on under the network kind.
  EXPECT_EQ(erreur_envoi({EchecSmtp::Genre::permanent, "5.1.1 User unknown", 550}, "zoe@courriel.test", "x", false),
            "reseau: Le serveur a refusé l’envoi : permanent error (550): 5.1.1 User unknown");
  EXPECT_EQ(
      erreur_envoi({EchecSmtp::Genre::connexion, "could not resolve to any address"}, "zoe@courriel.test", "x", false),
      "reseau: Le serveur a refusé l’envoi : Connection error: could not resolve to any address");
  // Neither of the two errors above was recorded against this password, so a new attempt is still
  // allowed.
  EXPECT_TRUE(refus_memorise("zoe@courriel.test", "x", false));
}

}  // namespace
}  // namespace velto::mail
