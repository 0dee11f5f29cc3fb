// The filter commands against real peers, started by tests/integration/sieve_pairs.sh:
// Dovecot's managesieve on 4190 (VELTO_DOVECOT_CONF), and our scripted
// ManageSieve server (VELTO_FAUX_SIEVE_MODE); elsewhere these tests are skipped.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include <fmt/format.h>

#include "aide/aide_commune.hpp"
#include "aide/aide_repartiteur.hpp"
#include "aide/mail/aide_dovecot.hpp"
#include "aide/mail/journal_pair.hpp"
#include "comptes/boites.hpp"
#include "mail/sieve/commandes_sieve.hpp"
#include "mail/imap/connexion_imap.hpp"
#include "socle/commandes.hpp"

namespace velto::mail {
namespace {

using namespace std::chrono_literals;
using velto::essais::appeler;
using velto::essais::env;
using velto::essais::lire;
using velto::essais::occurrences;

using velto::essais::alice;
using velto::essais::bob;
// The answer when the managesieve server itself has just refused the login. It differs from
// texte_refus, which is given when a remembered refusal stops the attempt beforehand.
const std::string mot_de_passe_refuse = "identifiants_refuses: Le serveur a refusé l’adresse ou le mot de passe de cette boîte.";
const std::string connexion_fermee = "reseau: Le serveur de filtres a fermé la connexion.";

using velto::essais::json_de;

void ecrire_fichier(const std::string& chemin, const std::string& texte) {
  // Binary mode keeps each CR LF as written. The stream is a temporary, closed at the end of the
  // statement, so the peer finds the complete text as soon as the function returns.
  std::ofstream(chemin, std::ios::trunc | std::ios::binary) << texte;
}

// Shared by both fixtures: it registers the filter commands afresh and calls them through the
// dispatcher, as the application would.
class SieveCommandes {
 protected:
  static void enregistrer() {
    socle::oublier_commandes_pour_essais();
    enregistrer_commandes_sieve();
    // The refusals remembered for IMAP also stop the filter commands, so one left by an earlier
    // test would keep them from connecting.
    oublier_refus_connus(std::nullopt);
  }
  static socle::ReponseCommande ecrire(const std::string& u, const std::string& nom, const std::string& contenu,
                                       Json actif = Json()) {
    Json charge{{"username", u}, {"nom", nom}, {"contenu", contenu}};
    // Three cases: a null actif leaves the key out and the active script unchanged, "" deactivates
    // whichever script is active, and a name activates that script.
    if (!actif.is_null()) charge["actif"] = std::move(actif);
    return appeler("mail_sieve_ecrire", std::move(charge));
  }
  static socle::ReponseCommande lire_script(const std::string& u, const std::string& nom) {
    return appeler("mail_sieve_lire", {{"username", u}, {"nom", nom}});
  }
};

// ------------------------------------------------------------------ Dovecot

class SieveDovecot : public ::testing::Test, protected velto::essais::Dovecot, protected SieveCommandes {
 protected:
  static void SetUpTestSuite() {
    if (!conf().empty()) {
      ASSERT_TRUE(velto::essais::comptes_alice_et_bob());
    }
  }
  void SetUp() override {
    if (conf().empty()) GTEST_SKIP() << "needs VELTO_DOVECOT_CONF (tests/integration/sieve_pairs.sh)";
    enregistrer();
  }
  // Every line managesieve received from clients so far, time stamps dropped.
  static std::string recu_par_sieve() {
    // Joins the input logs of all the connections so far; cut drops the first word of each line,
    // the time stamp. With no log yet, the error is discarded and the text is empty.
    return velto::essais::sortie("cat " + env("VELTO_ESPACE") + "/dovecot/rawlog-sieve/*.in 2>/dev/null | cut -d' ' -f2-");
  }
  // The script as Dovecot stored it.
  static std::string stocke(const std::string& u, const std::string& nom) {
    return lire(env("VELTO_ESPACE") + "/dovecot/mail/" + u.substr(0, u.find('@')) + "/sieve/" + nom + ".sieve");
  }
  static std::size_t connexions_sieve() { return occurrences(journal(), "managesieve-login: "); }
  // The count once it has grown past `avant` (Dovecot logs a login at its end).
  static std::size_t connexions_apres(std::size_t avant) {
    // If no login shows up in time, the count comes back unchanged and the caller's comparison
    // fails.
    velto::essais::attendre([&] { return connexions_sieve() > avant; });
    return connexions_sieve();
  }
};

TEST_F(SieveDovecot, EcrireActiverLireDesactiver) {
  // The space and the quotation marks test the name everywhere it travels: escaped in the
  // protocol, plain in the listing and in the stored file's name.
  const std::string nom = "vacances \"2025\"";
  const std::string contenu =
      "require \"vacation\";\r\n# Réponse d’absence : été 2025\r\nvacation :days 3 \"Je suis en congé.\";\r\n";
  // The script's own name passed as actif stores it and activates it in one call.
  auto e = ecrire(alice, nom, contenu, nom);
  ASSERT_TRUE(e) << e.error();
  EXPECT_TRUE(json_de(e).is_null());
  EXPECT_NE(doveadm("sieve list -u " + alice).find("vacances \"2025\" ACTIVE"), std::string::npos);
  // Read from Dovecot's own file, so the CR LF and the accents are checked without our reading
  // code.
  EXPECT_EQ(stocke(alice, nom), contenu);

  auto l = lire_script(alice, nom);
  ASSERT_TRUE(l) << l.error();
  // The whole reply is compared, list included, so alice must have no other script when this runs;
  // the count of 2 below relies on that too.
  EXPECT_EQ(ecrire_json(json_de(l)),
            ecrire_json(Json{{"scripts", Json::array({Json{{"nom", nom}, {"actif", true}}})}, {"contenu", contenu}}));

  // Another script stored with an empty actif: none is active any more.
  ASSERT_TRUE(ecrire(alice, "Absence", "keep;\r\n", ""));
  l = lire_script(alice, "absence");  // small letters: not the listed name
  ASSERT_TRUE(l) << l.error();
  auto j = json_de(l);
  // Asking for a name that is not in the list is no error: the list still comes, with a null
  // content.
  EXPECT_TRUE(j["contenu"].is_null());
  ASSERT_EQ(j["scripts"].size(), 2u);
  for (const auto& s : j["scripts"]) EXPECT_FALSE(s["actif"].get<bool>()) << s.dump();
  EXPECT_EQ(doveadm("sieve list -u " + alice).find("ACTIVE"), std::string::npos);
  auto recu = recu_par_sieve();
  // The raw log shows what was really requested: the listed name with its quotation marks escaped,
  // and no GETSCRIPT for the unlisted one in either spelling.
  EXPECT_NE(recu.find("GETSCRIPT \"vacances \\\"2025\\\"\""), std::string::npos) << recu;
  EXPECT_EQ(recu.find("GETSCRIPT \"absence\""), std::string::npos) << recu;
  EXPECT_EQ(recu.find("GETSCRIPT \"Absence\""), std::string::npos) << recu;
  // The literal announces bytes, not characters, and comes without waiting.
  EXPECT_NE(recu.find(fmt::format("PUTSCRIPT \"vacances \\\"2025\\\"\" {{{}+}}", contenu.size())), std::string::npos);
}

TEST_F(SieveDovecot, ErreurDeSyntaxeAvecLaRaisonDuServeur) {
  // The protocol accepts the upload, but Dovecot compiles the script before storing it and finds
  // no command named foo.
  auto e = ecrire(alice, "casse", "foo;\r\n");
  ASSERT_FALSE(e);
  EXPECT_TRUE(e.error().starts_with("protocole: Dépôt du filtre : ")) << e.error();
  EXPECT_NE(e.error().find("unknown command 'foo'"), std::string::npos) << e.error();
  // The server sends its reason as a literal; the announcement with its length must not leak into
  // the message shown.
  EXPECT_EQ(e.error().find("NO {"), std::string::npos) << e.error();
}

// Two kinds of refusal: one from managesieve is not remembered and the next call tries again,
// while one from IMAP is remembered and holds back the filter commands too.
TEST_F(SieveDovecot, MotsDePasseRefuses) {
  ASSERT_TRUE(comptes::enregistrer_boite(bob, "mauvais"));
  auto avant = connexions_sieve();
  auto r = lire_script(bob, "x");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), mot_de_passe_refuse);
  // Waits for this login to be logged before taking the new baseline; otherwise its late line
  // could pass for the second attempt.
  auto apres = connexions_apres(avant);
  EXPECT_GT(apres, avant);
  avant = apres;
  // Not remembered: the next attempt reaches the server again.
  EXPECT_EQ(lire_script(bob, "x").error(), mot_de_passe_refuse);
  EXPECT_GT(connexions_apres(avant), avant);
  avant = connexions_sieve();

  // IMAP refuses the same password: it is not presented to managesieve again.
  ASSERT_FALSE(connecter_imap(bob, "mauvais", false));
  r = ecrire(bob, "x", "keep;\r\n");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "identifiants_refuses: " + texte_refus(false));
  EXPECT_NE(r.error().find("VeltoSuite ne le représente plus"), std::string::npos);
  // Time for an unwanted login to reach the log before the counts are compared.
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(connexions_sieve(), avant) << journal();
  // Saving a password lifts the remembered refusal, as the read that follows shows. It also gives
  // the later tests back a box that works.
  ASSERT_TRUE(comptes::enregistrer_boite(bob, "secret-bob"));
  EXPECT_TRUE(lire_script(bob, "x"));
}

TEST_F(SieveDovecot, ReglesAvantToutEchange) {
  auto avant = connexions_sieve();
  // One case for each rule: a script one byte above the bound, a control character in the name,
  // then one in actif with a valid name, so that the error can only come from actif.
  struct Cas {
    std::string nom, contenu;
    Json actif;
    std::string erreur;
  } cas[] = {
      {"gros", std::string(taille_max_script + 1, '#'), Json(), "requete_invalide: Script trop long."},
      {"a\tb", "keep;", Json(), "requete_invalide: Nom de script invalide."},
      {"ok", "keep;", "a\x01", "requete_invalide: Nom de script invalide."},
  };
  for (const auto& c : cas) EXPECT_EQ(ecrire(alice, c.nom, c.contenu, c.actif).error(), c.erreur) << c.nom;
  EXPECT_EQ(lire_script(alice, "a\tb").error(), "requete_invalide: Nom de script invalide.");
  EXPECT_EQ(connexions_sieve(), avant);
  // A script of exactly the bound is sent, and read back whole: its literal
  // spans several TLS records.
  const std::string contenu = "keep;\r\n" + std::string(taille_max_script - 9, '#') + "\r\n";
  // The first line takes 7 bytes and the last CR LF takes 2, hence the 9 subtracted: the total is
  // exactly taille_max_script.
  auto juste = ecrire(alice, "juste", contenu);
  ASSERT_TRUE(juste) << juste.error();
  EXPECT_EQ(stocke(alice, "juste").size(), taille_max_script);
  // Called without the dispatcher, which gives the content as a C++ string to compare rather than
  // as JSON.
  auto relu = corps_sieve_lire(alice, "juste");
  ASSERT_TRUE(relu) << relu.error();
  EXPECT_EQ(relu->contenu, contenu);
}

// ------------------------------------------------------- scripted server

class SieveFaux : public ::testing::Test, protected SieveCommandes {
 protected:
  static void SetUpTestSuite() {
    if (!env("VELTO_FAUX_SIEVE_MODE").empty()) {
      ASSERT_TRUE(velto::essais::comptes_alice_et_bob());
    }
  }
  void SetUp() override {
    if (env("VELTO_FAUX_SIEVE_MODE").empty())
      GTEST_SKIP() << "needs VELTO_FAUX_SIEVE_MODE (tests/integration/sieve_pairs.sh)";
    enregistrer();
    // The scripted replies are files that regler adds but does not remove, so the directory is
    // emptied here to keep one test's replies out of the next.
    std::filesystem::remove_all(env("VELTO_FAUX_SIEVE_REPONSES"));
    std::filesystem::create_directories(env("VELTO_FAUX_SIEVE_REPONSES"));
  }
  // Sets the peer's mode and the reply it gives to `commande` (none: OK).
  static void regler(const std::string& mode, const std::string& commande = "", const std::string& reponse = "") {
    ecrire_fichier(env("VELTO_FAUX_SIEVE_MODE"), mode);
    // Emptying the log makes each case see only its own exchange. A reply set earlier in the same
    // test, on the other hand, stays in force.
    ecrire_fichier(env("VELTO_FAUX_SIEVE_JOURNAL"), "");
    if (!commande.empty()) ecrire_fichier(env("VELTO_FAUX_SIEVE_REPONSES") + "/" + commande, reponse);
  }
  static std::string journal() { return velto::essais::journal_pair(env("VELTO_FAUX_SIEVE_JOURNAL")); }
};

TEST_F(SieveFaux, OuvertureDeLaSession) {
  // Each line of the peer's log says whether it came in clear or through TLS. In every case, vu
  // proves how far the session went and jamais proves that it went no further, or that no password
  // was sent in clear.
  struct Cas {
    std::string mode;
    std::string erreur;      // the start of the error
    std::string vu, jamais;  // a line the peer received, one it must not have received
  } cas[] = {
      {"refus-starttls", "protocole: Chiffrement : Pas de chiffrement ici", "clair STARTTLS", " AUTHENTICATE"},
      {"clair-apres-ok", "reseau: La liaison chiffrée n’a pas pu être établie : ", "clair STARTTLS", "AUTHENTICATE"},
      {"refus-auth", mot_de_passe_refuse, "tls AUTHENTICATE \"PLAIN\" \"", "LISTSCRIPTS"},
      {"ferme-auth", connexion_fermee, "tls AUTHENTICATE \"PLAIN\" \"", "LISTSCRIPTS"},
      {"normal", "", "tls LOGOUT", "clair AUTHENTICATE"},
  };
  for (const auto& c : cas) {
    regler(c.mode);
    auto r = lire_script(bob, "x");
    auto j = journal();
    if (c.erreur.empty()) {
      EXPECT_TRUE(r) << c.mode << " : " << r.error();
    } else {
      // The comparison is on the start of the error because the end may carry the detail of a TLS
      // failure.
      ASSERT_FALSE(r) << c.mode;
      EXPECT_TRUE(r.error().starts_with(c.erreur)) << c.mode << " : " << r.error();
    }
    EXPECT_NE(j.find(c.vu), std::string::npos) << c.mode << "\n" << j;
    EXPECT_EQ(j.find(c.jamais), std::string::npos) << c.mode << "\n" << j;
  }
  // Nothing after the refused STARTTLS went out in clear.
  regler("refus-starttls");
  (void)lire_script(bob, "x");
  auto j = journal();
  // A single line in the whole log: after the refusal the client sends nothing more, not even
  // LOGOUT.
  EXPECT_EQ(occurrences(j, "\n"), 1u) << j;
  EXPECT_TRUE(j.ends_with(" clair STARTTLS\n")) << j;
}

TEST_F(SieveFaux, ServeurMuetAvecDelaisCourts) {
  AccesSieve acces;
  // The second value is the read time-out, cut to 300 ms so that the test does not last.
  acces.delais = {1000ms, 300ms};
  // Before the greeting, and after the handshake: the socket's time-outs hold on both sides of TLS.
  for (const char* mode : {"muet", "muet-apres-tls"}) {
    regler(mode);
    auto debut = std::chrono::steady_clock::now();
    // Called directly, since the command's arguments in these tests have no place for the
    // time-outs.
    auto r = corps_sieve_lire(bob, "x", acces);
    ASSERT_FALSE(r) << mode;
    EXPECT_TRUE(r.error().starts_with("reseau: Le serveur de filtres ne répond plus : ")) << mode << " : " << r.error();
    // The bound lies between our 300 ms and the peer's 30 s, so passing it shows that our own
    // time-out ended the wait, not the peer closing.
    EXPECT_LT(std::chrono::steady_clock::now() - debut, 15s) << mode;  // the peer stays mute 30 s
  }
}

TEST_F(SieveFaux, ReponsesDeListe) {
  // Used to build lines around the limit. Dropping 3 characters leaves 65533, and with two
  // quotation marks and the carriage return the line makes 65536 bytes, which is accepted.
  // Dropping only 2 gives 65537, which is refused.
  const std::string longue(65536, 'l');
  // The final status is recognised in small letters too, but only as a whole word: OKAY is passed
  // over and the reading goes on to the script after it. NOTHING is not taken for NO either, and
  // is reported in full.
  struct Cas {
    std::string reponse;
    std::string erreur;  // "" for a success
    std::size_t scripts = 0;
  } cas[] = {
      {"\"a\" ACTIVE\r\n\"b\"\r\nok\r\n", "", 2},
      {"\"a\"\r\nOK (WARNINGS) \"fini\"\r\n", "", 1},
      {"OKAY\r\n\"a\"\r\nOK\r\n", "", 1},
      // 65536 bytes before the line feed, its carriage return included; then one more.
      {"\"" + longue.substr(3) + "\"\r\nOK\r\n", "", 1},
      {"\"" + longue.substr(2) + "\"\r\nOK\r\n", "protocole: Réponse du serveur de filtres trop longue."},
      {"NOTHING here\r\n", "protocole: Liste des filtres : NOTHING here"},
      {"BYE\r\n", "protocole: Liste des filtres : BYE"},
      {"NO (TRYLATER) \"Réessayez plus tard\"\r\n", "protocole: Liste des filtres : Réessayez plus tard"},
      {"NO {14}\r\nPas de liste.\r\n\r\n", "protocole: Liste des filtres : Pas de liste."},
      {"NO {65537}\r\n", "protocole: Réponse du serveur de filtres trop longue."},
  };
  for (const auto& c : cas) {
    regler("normal", "LISTSCRIPTS", c.reponse);
    // No list contains this name, so the exchange stops after LISTSCRIPTS and the result depends
    // on the reading of the list alone.
    auto r = corps_sieve_lire(bob, "absent");
    if (c.erreur.empty()) {
      // Only the first 40 characters are printed, because two of the replies exceed 65000.
      ASSERT_TRUE(r) << c.reponse.substr(0, 40) << " : " << r.error();
      EXPECT_EQ(r->scripts.size(), c.scripts) << c.reponse.substr(0, 40);
      EXPECT_FALSE(r->contenu);
    } else {
      ASSERT_FALSE(r) << c.reponse.substr(0, 40);
      EXPECT_EQ(r.error(), c.erreur) << c.reponse.substr(0, 40);
    }
  }
}

TEST_F(SieveFaux, LitterauxDeLecture) {
  // Far below the read time-out: the refusal does not wait for it.
  AccesSieve acces;
  // A client that waited for the bytes announced by {65537} would stay here 30 s and break the 15
  // s bound below.
  acces.delais = {1000ms, 30s};
  struct Cas {
    std::string reponse;
    std::optional<std::string> contenu;
    std::string erreur;
  } cas[] = {
      {"{65536}\r\n" + std::string(65536, 's') + "\r\nOK\r\n", std::string(65536, 's'), ""},
      {"\"en chaîne\"\r\nOK\r\n", std::nullopt, ""},
      // Refused from its announcement: the reply comes at once, before any time-out.
      {"{65537}\r\n", std::nullopt, "protocole: Script trop long."},
  };
  for (const auto& c : cas) {
    // The name must be in the list, or GETSCRIPT would not be sent and the reply set next would go
    // unused.
    regler("normal", "LISTSCRIPTS", "\"gros\"\r\nOK\r\n");
    ecrire_fichier(env("VELTO_FAUX_SIEVE_REPONSES") + "/GETSCRIPT", c.reponse);
    auto debut = std::chrono::steady_clock::now();
    auto r = corps_sieve_lire(bob, "gros", acces);
    EXPECT_LT(std::chrono::steady_clock::now() - debut, 15s);
    if (c.erreur.empty()) {
      ASSERT_TRUE(r) << r.error();
      // A content given as a quoted string instead of a literal still counts as a success, but
      // without content.
      EXPECT_EQ(r->contenu, c.contenu);
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error(), c.erreur);
    }
    // Proves that the result comes from the reply to GETSCRIPT and not from the list.
    EXPECT_NE(journal().find("tls GETSCRIPT \"gros\""), std::string::npos);
  }
}

TEST_F(SieveFaux, DepotPuisActivation) {
  regler("normal");
  // An empty string is a request to deactivate, so SETACTIVE "" must follow the upload; "keep;"
  // has 5 bytes, hence {5+} in the log.
  ASSERT_TRUE(corps_sieve_ecrire(bob, "été", "keep;", std::string("")));
  auto j = journal();
  EXPECT_NE(j.find("tls PUTSCRIPT \"été\" {5+}\n"), std::string::npos) << j;
  EXPECT_NE(j.find("tls SETACTIVE \"\"\n"), std::string::npos) << j;
  regler("normal", "SETACTIVE", "NO \"Inconnu\"\r\n");
  // The upload gets its OK and only the activation fails, yet the whole call is an error, labelled
  // with the step that failed.
  auto r = corps_sieve_ecrire(bob, "a", "keep;", std::string("b"));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "protocole: Activation du filtre : Inconnu");
  EXPECT_EQ(journal().find("LOGOUT"), std::string::npos);  // dropped, not logged out
  regler("normal");
  // The refusal set for SETACTIVE is still in place, since regler does not remove it. The call
  // succeeds because nullopt, unlike "", sends no SETACTIVE at all.
  ASSERT_TRUE(corps_sieve_ecrire(bob, "a", "keep;", std::nullopt));
  EXPECT_EQ(journal().find("SETACTIVE"), std::string::npos);
}

}  // namespace
}  // namespace velto::mail
