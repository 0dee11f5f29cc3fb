// Against real peers, started by tests/integration/mail_dovecot.sh (Dovecot,
// VELTO_DOVECOT_CONF) and tests/integration/mail_faux_serveur.sh (our scripted
// IMAPS server, VELTO_FAUX_IMAP); elsewhere these tests are skipped.
#include "aide/aide_repartiteur.hpp"
#include "aide/aide_commune.hpp"
#include "aide/mail/aide_dovecot.hpp"
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <future>
#include <regex>
#include <sstream>
#include <thread>

#include "commun/runtime.hpp"
#include "comptes/boites.hpp"
#include "comptes/credentials.hpp"
#include "comptes/credentials_trousseau.hpp"
#include "mail/dossiers/ajout_boite.hpp"
#include "mail/changements/brouillon.hpp"
#include "mail/changements/changements.hpp"
#include "mail/dossiers/commandes_dossiers.hpp"
#include "mail/imap/connexion_imap.hpp"
#include "mail/dossiers/dossiers.hpp"
#include "mail/imap/reserve_imap.hpp"
#include "socle/commandes.hpp"

namespace velto::mail {
namespace {

using namespace std::chrono_literals;

using velto::essais::env;

using velto::essais::sortie;

using velto::essais::lire;
using velto::essais::occurrences;

using velto::essais::appeler;

using velto::essais::json_de;

// ------------------------------------------------------------------ Dovecot

class ImapDovecot : public ::testing::Test, protected velto::essais::Dovecot {
 protected:
  static void SetUpTestSuite() {
    // The suite set-up runs even when its tests are going to skip themselves, so it has to leave
    // on its own before writing an account and a password.
    if (conf().empty()) return;
    // alice is the signed-in account: her box uses the account password.
    comptes::StoredAccount c{"https://cloud.nuage.test", "alice@courriel.test", "Alice", "", ""};
    ASSERT_TRUE(comptes::ecrire_compte_stocke(comptes::ENTREE_COMPTE, c));
    ASSERT_TRUE(comptes::enregistrer_trousseau(comptes::cle_compte(c), "secret-alice"));
  }
  void SetUp() override {
    if (conf().empty()) GTEST_SKIP() << "needs VELTO_DOVECOT_CONF (tests/integration/mail_dovecot.sh)";
    // Cleared first, so that registering again before each test does not meet the commands left by
    // the one before.
    socle::oublier_commandes_pour_essais();
    enregistrer_commandes_dossiers();
  }
};

TEST_F(ImapDovecot, ListeDesDossiersCommeLeServeur) {
  auto r = appeler("mail_list_folders", {{"username", "alice@courriel.test"}});
  ASSERT_TRUE(r) << r.error();
  auto liste = json_de(r);
  // "doveadm mailbox status" gives each folder's counters, in its own order.
  std::map<std::string, std::pair<unsigned, unsigned>> attendu;
  // The output is one line per folder with tab-separated name, messages and unseen. A line
  // "INBOX", 3, 2 becomes attendu["INBOX"] = {3, 2}.
  std::istringstream st(doveadm("-f tab mailbox status -u alice@courriel.test 'messages unseen' '*'"));
  std::string ligne;
  std::getline(st, ligne);  // header
  while (std::getline(st, ligne)) {
    std::istringstream l(ligne);
    std::string nom, m, u;
    std::getline(l, nom, '\t');
    std::getline(l, m, '\t');
    std::getline(l, u, '\t');
    attendu[nom] = {static_cast<unsigned>(std::stoul(m)), static_cast<unsigned>(std::stoul(u))};
  }
  std::vector<std::string> chemins;
  bool vu_noselect = false;
  for (const auto& d : liste) {
    auto dto = lire_dossier(d);
    ASSERT_TRUE(dto) << dto.error();
    chemins.push_back(dto->path);
    // The one folder that cannot be opened must be "Projets", with both counters at zero. The
    // continue skips the comparison with doveadm's counters, which is meant for folders that can
    // be selected.
    if (!dto->selectable) {
      vu_noselect = true;
      EXPECT_EQ(dto->path, "Projets");
      EXPECT_EQ(dto->total, 0u);
      EXPECT_EQ(dto->unseen, 0u);
      continue;
    }
    // This must come before the comparisons: operator[] on a missing name would insert {0, 0} and
    // a folder unknown to the server could pass as empty.
    ASSERT_TRUE(attendu.contains(dto->path)) << dto->path;
    EXPECT_EQ(dto->total, attendu[dto->path].first) << dto->path;
    EXPECT_EQ(dto->unseen, attendu[dto->path].second) << dto->path;
  }
  // Without this, a listing that dropped the folder would pass, since the checks in the loop would
  // simply not run.
  EXPECT_TRUE(vu_noselect);
  EXPECT_EQ(attendu["INBOX"], (std::pair<unsigned, unsigned>{3, 2}));
  // The raw log is complete once the session has ended.
  reserve().oublier_sessions(std::nullopt);
  // The server notices the end of a session a little later than the client, so the test waits
  // until it counts no connection before reading the log.
  velto::essais::attendre([&] { return connexions_de("alice@courriel.test") == 0; });
  // In the order of the server's LIST answers, as its raw log recorded them.
  std::vector<std::string> ordre_serveur;
  std::vector<std::string> statuts;  // the folders the server gave counters for
  std::istringstream out(sortie("cat " + env("VELTO_ESPACE") + "/dovecot/rawlog/*.out"));
  while (std::getline(out, ligne)) {
    // Everything up to the first space is dropped. On a line without a space, find gives npos,
    // npos + 1 wraps to 0, and the line is kept whole.
    ligne = ligne.substr(ligne.find(' ') + 1);  // the raw log's time stamp
    if (!ligne.empty() && ligne.back() == '\r') ligne.pop_back();
    // The text searched for, the quoted separator and a space, is 4 characters long. From a line
    // ending in "/" INBOX, what remains is INBOX.
    if (ligne.starts_with("* LIST (")) ordre_serveur.push_back(ligne.substr(ligne.find("\"/\" ") + 4));
    // The prefix "* STATUS " is 9 characters long. In "* STATUS INBOX (MESSAGES 3 UNSEEN 2)" the
    // last " (" is at 14, and 14 - 9 = 5 characters give INBOX. Searching from the end keeps a
    // name that itself contains " (" whole.
    if (ligne.starts_with("* STATUS ")) statuts.push_back(ligne.substr(9, ligne.rfind(" (") - 9));
  }
  // The command must keep the server's order: a client that sorted the folders would fail here.
  EXPECT_EQ(ordre_serveur, chemins);
  // The server gave no counters for the \Noselect folder, so that only the
  // client's rule kept it from asking for them: nothing was sent for it.
  EXPECT_EQ(std::count(statuts.begin(), statuts.end(), "Projets"), 0) << ::testing::PrintToString(statuts);
  // The count of zero above means something only if the server did send counters for other
  // folders.
  EXPECT_GT(statuts.size(), 0u);
  auto raw = rawlog();
  // The name is searched with its quotes, as a command would send it. The server's LIST answer
  // carries it without quotes, as the comparison of the paths shows, and so does not match.
  EXPECT_EQ(raw.find("\"Projets\""), std::string::npos) << raw;
  // The counters must be had without opening the folders one after the other.
  EXPECT_EQ(raw.find("EXAMINE"), std::string::npos);
}

TEST_F(ImapDovecot, ReserveUneConnexionPourPlusieursListesDeuxAuPlusEnParallele) {
  // Starting with no open session forces the first listing to log in, which makes the expected
  // count exactly 1.
  reserve().oublier_sessions(std::nullopt);
  velto::essais::attendre([&] { return connexions_de("alice@courriel.test") == 0; });
  // The journal keeps the logins of earlier tests, so only the difference counts.
  auto avant = occurrences(journal(), "Login: user=<alice@courriel.test>");
  // One after the other, the three listings must share the session that each gives back to the
  // reserve.
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(appeler("mail_list_folders", {{"username", "alice@courriel.test"}}));
  EXPECT_EQ(occurrences(journal(), "Login: user=<alice@courriel.test>") - avant, 1u);

  std::vector<std::future<socle::ReponseCommande>> parallele;
  // Six listings at once must all succeed, although the reserve keeps no more than two sessions
  // for an address afterwards.
  for (int i = 0; i < 6; ++i)
    parallele.push_back(std::async(std::launch::async, [] {
      return appeler("mail_list_folders", {{"username", "alice@courriel.test"}});
    }));
  for (auto& f : parallele) EXPECT_TRUE(f.get());
  EXPECT_LE(reserve().taille_pour("alice@courriel.test"), 2u);
  // The lambda below stores the last count here, so the checks after the wait judge what was
  // really seen. The starting value 99 would fail them.
  std::size_t ouvertes = 99;
  velto::essais::attendre([&] { return (ouvertes = connexions_de("alice@courriel.test")) <= 2; });
  EXPECT_LE(ouvertes, 2u);
  EXPECT_GE(ouvertes, 1u);
}

TEST_F(ImapDovecot, SessionsAuReposDeconnecteesApresLaLimite) {
  // Short limits keep the test brief: a session may rest for 1 s, and the clean-up that looks for
  // older ones runs each 200 ms.
  ReglagesReserve r;
  r.repos_max = 1s;
  r.periode_nettoyage = 200ms;
  DependancesReserve d;
  // The password is supplied directly, so this test needs nothing stored for bob, whose box is
  // added by a later test.
  d.mot_de_passe = [](std::string_view) -> std::expected<MotDePasseImap, std::string> {
    return MotDePasseImap{"secret-bob", false};
  };
  Reserve reserve_courte(horloge_systeme(), r, std::move(d));
  auto p = reserve_courte.obtenir_session("bob@courriel.test");
  ASSERT_TRUE(p) << p.error();
  auto avant = occurrences(journal(), "imap(bob@courriel.test)");
  reserve_courte.rendre_session(std::move(*p));
  // Just after its return the session is still connected: the reserve lets it rest and closes it
  // only once the limit has passed.
  EXPECT_EQ(connexions_de("bob@courriel.test"), 1u);
  std::size_t ouvertes = 1;
  velto::essais::attendre([&] { return (ouvertes = connexions_de("bob@courriel.test")) == 0; });
  EXPECT_EQ(ouvertes, 0u);
  EXPECT_EQ(reserve_courte.taille(), 0u);
  auto apres = journal();
  EXPECT_GT(occurrences(apres, "imap(bob@courriel.test)"), avant);
  EXPECT_NE(apres.find("Logged out"), std::string::npos);  // LOGOUT, not a plain close
}

TEST_F(ImapDovecot, AjoutDeBoiteRefuseUneFoisPuisEnregistre) {
  const std::string phrase =
      "identifiants_refuses: La messagerie refuse ce mot de passe : vérifiez-le (majuscules, espace en trop). La boîte "
      "n’a pas été enregistrée.";
  // One refused LOGIN per connection; the seconds Dovecot reports vary with load.
  auto echecs = [](const std::string& j) {
    // Counts the lines holding both the failure and bob's address, so a refusal of another user
    // does not add to it. A last line without a line break is still read: fin becomes the length,
    // and debut then passes the end and stops the loop.
    std::size_t n = 0, debut = 0;
    while (debut < j.size()) {
      auto fin = j.find('\n', debut);
      if (fin == std::string::npos) fin = j.size();
      auto ligne = std::string_view(j).substr(debut, fin - debut);
      if (ligne.find("(auth failed, 1 attempts in ") != ligne.npos && ligne.find("user=<bob@courriel.test>") != ligne.npos) ++n;
      debut = fin + 1;
    }
    return n;
  };
  auto echecs_avant = echecs(journal());
  // The same wrong password is tried twice and must give the same sentence twice, yet only one
  // attempt may reach the server: the second is answered from the refusal already known.
  for (int i = 0; i < 2; ++i) {
    auto r = appeler("mail_account_add", {{"username", "  bob@courriel.test "}, {"password", "mauvais"}});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), phrase);
  }
  // Dovecot logs the failure when the connection ends.
  velto::essais::attendre([&] { return echecs(journal()) != echecs_avant; });
  std::this_thread::sleep_for(200ms);
  auto j = journal();
  EXPECT_EQ(echecs(j) - echecs_avant, 1u) << j;
  // A refused box must leave nothing behind, neither in the list of boxes nor as a password.
  auto l = comptes::lister_boites_enregistrees();
  ASSERT_TRUE(l) << l.error();
  EXPECT_TRUE(l->empty());
  auto m = comptes::mot_de_passe_boite_ou_compte("bob@courriel.test");
  EXPECT_FALSE(m);

  // The known refusal does not stand in the way of a different password. The address is given with
  // a vertical tab, a space and U+0085 around it, and all of them must be trimmed before it is
  // stored.
  auto ok = appeler("mail_account_add", {{"username", "\v bob@courriel.test\u0085"}, {"password", "secret-bob"}});
  ASSERT_TRUE(ok) << ok.error();
  EXPECT_TRUE(json_de(ok).is_null());
  EXPECT_EQ(*comptes::lister_boites_enregistrees(), std::vector<std::string>{"bob@courriel.test"});
  EXPECT_EQ(comptes::mot_de_passe_boite_ou_compte("bob@courriel.test")->mot_de_passe, "secret-bob");
  // The stored password lists bob's folders.
  EXPECT_TRUE(appeler("mail_list_folders", {{"username", "bob@courriel.test"}}));
}

TEST_F(ImapDovecot, TestDeConnexion) {
  auto r = appeler("mail_test_connection", {{"username", "alice@courriel.test"}});
  ASSERT_TRUE(r);
  auto j = json_de(r);
  EXPECT_EQ(j["ok"], true);
  EXPECT_TRUE(j["error"].is_null());
  EXPECT_EQ(j["certificateError"], false);
  EXPECT_NE(std::find(j["folders"].begin(), j["folders"].end(), "INBOX"), j["folders"].end());
  // For a box without a password the command itself succeeds, and the failure is carried inside
  // the answer as ok false with an error text.
  auto absent = json_de(appeler("mail_test_connection", {{"username", "zoe@courriel.test"}}));
  EXPECT_EQ(absent["ok"], false);
  EXPECT_TRUE(absent["error"].get<std::string>().starts_with("secret_absent: ")) << absent;
  // The first 27 characters end just inside the third key, which fixes the order ok, folders,
  // error without comparing the message.
  EXPECT_EQ(ecrire_json(absent).substr(0, 27), R"({"ok":false,"folders":[],"e)");
}

TEST_F(ImapDovecot, CreerRenommerSupprimer) {
  auto u = Json{{"username", "alice@courriel.test"}};
  // Adds the given fields to a copy of u, so the address stays the same and u is not changed.
  auto avec = [&](Json extra) {
    Json j = u;
    for (auto it = extra.begin(); it != extra.end(); ++it) j[it.key()] = it.value();
    return j;
  };
  ASSERT_TRUE(appeler("mail_create_folder", avec({{"folder", "Clients"}})));
  // The option -s lists subscriptions, so the folder must have been subscribed to as well as
  // created.
  EXPECT_NE(doveadm("mailbox list -s -u alice@courriel.test").find("Clients"), std::string::npos);
  auto deja = appeler("mail_create_folder", avec({{"folder", "Clients"}}));
  ASSERT_FALSE(deja);
  EXPECT_TRUE(deja.error().starts_with("protocole: Le serveur a refusé la création du dossier : ")) << deja.error();
  // The new name holds quotes and a backslash, which must be escaped when sent. The subscription
  // has to follow the folder to its new name.
  ASSERT_TRUE(appeler("mail_rename_folder", avec({{"folder", "Clients"}, {"target", "Clients \"VIP\" \\ 2"}})));
  auto abonnes = doveadm("mailbox list -s -u alice@courriel.test");
  EXPECT_NE(abonnes.find("Clients \"VIP\" \\ 2"), std::string::npos) << abonnes;
  // No trash is given here: an empty folder can be deleted without one. "Archives" below holds
  // messages, so the same request is refused and the folder stays.
  ASSERT_TRUE(appeler("mail_delete_folder", avec({{"folder", "Clients \"VIP\" \\ 2"}})));
  EXPECT_EQ(doveadm("mailbox list -u alice@courriel.test").find("Clients"), std::string::npos);
  auto plein = appeler("mail_delete_folder", avec({{"folder", "Archives"}}));
  ASSERT_FALSE(plein);
  EXPECT_EQ(plein.error(),
            "requete_invalide: Ce dossier contient des messages et la boîte n’a pas de corbeille : videz-le d’abord.");
  EXPECT_NE(doveadm("mailbox list -u alice@courriel.test").find("Archives"), std::string::npos);
  auto absent = appeler("mail_delete_folder", avec({{"folder", "Nulle part"}, {"trash", "Trash"}}));
  EXPECT_TRUE(absent.error().starts_with("dossier_introuvable: Le dossier « Nulle part » n’existe pas sur le serveur. "))
      << absent.error();
}

TEST_F(ImapDovecot, GrosDossierSupprimeVersLaCorbeilleEnEntier) {
  auto compte = [&](const std::string& dossier) {
    // The answer holds "messages=20000". The text searched for is 9 characters long, so the number
    // starts at p + 9; -1 means that doveadm gave no count.
    auto s = doveadm("mailbox status -u alice@courriel.test messages " + dossier);
    auto p = s.find("messages=");
    return p == std::string::npos ? -1 : std::stol(s.substr(p + 9));
  };
  // Other tests may have put messages in the trash, so the check is on the increase and not on the
  // total.
  auto dans_corbeille = compte("Trash");
  ASSERT_EQ(compte("Gros"), 20000);
  auto r = appeler("mail_delete_folder",
                   {{"username", "alice@courriel.test"}, {"folder", "Gros"}, {"trash", "Trash"}});
  ASSERT_TRUE(r) << r.error();
  // All 20000 messages must be in the trash before the folder disappears; one lost batch would
  // show in this sum.
  EXPECT_EQ(compte("Trash"), dans_corbeille + 20000);
  EXPECT_EQ(doveadm("mailbox list -u alice@courriel.test").find("Gros"), std::string::npos);
}

// Dovecot announcing fewer capabilities (VELTO_DOVECOT_CAPACITES says which).
TEST_F(ImapDovecot, DeplacementSansMove) {
  auto caps = env("VELTO_DOVECOT_CAPACITES");
  if (caps.empty()) GTEST_SKIP() << "needs a Dovecot without MOVE";
  auto r = appeler("mail_delete_folder",
                   {{"username", "alice@courriel.test"}, {"folder", "Petit"}, {"trash", "Trash"}});
  auto raw = rawlog();
  EXPECT_EQ(raw.find("UID MOVE"), std::string::npos);
  // Without MOVE the messages are copied, and the originals then have to be removed in a separate
  // step.
  EXPECT_NE(raw.find("UID COPY"), std::string::npos);
  // Here UID EXPUNGE is still available and removes just the messages named. In the other setting
  // it is not, and the command stops with an error after the copy.
  if (caps == "sans-move") {
    ASSERT_TRUE(r) << r.error();
    EXPECT_NE(raw.find("UID EXPUNGE"), std::string::npos);
  } else {
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(),
              "protocole: Les messages ont été copiés mais votre serveur ne permet pas de retirer seulement ceux-là de "
              "leur dossier d’origine.");
    // A plain EXPUNGE would also remove messages that someone else had marked as deleted. The
    // pattern wants a digit before the space, as in a tag like "V12 EXPUNGE", so "UID EXPUNGE"
    // does not match.
    EXPECT_EQ(std::regex_search(raw, std::regex("\\d+ EXPUNGE")), false);
  }
}

// --------------------------------------------------------- scripted server

class ImapsFaux : public ::testing::Test {
 protected:
  void SetUp() override {
    if (env("VELTO_FAUX_IMAP").empty()) GTEST_SKIP() << "needs VELTO_FAUX_IMAP (tests/integration/mail_faux_serveur.sh)";
    // A refusal remembered from an earlier test would be answered without contacting the server
    // and would spoil the counts of logins.
    oublier_refus_connus(std::nullopt);
  }
  // The script runs the server in one mode at a time, and each test skips itself in the modes it
  // is not written for.
  static bool mode(const char* m) { return env("VELTO_FAUX_IMAP") == m; }
  static std::size_t logins(const std::string& u) {
    // Counts the LOGIN commands the server recorded for this address, that is, the attempts that
    // really reached it.
    return occurrences(lire(env("VELTO_FAUX_JOURNAL")), "LOGIN \"" + u + "\"");
  }
};

TEST_F(ImapsFaux, NoTemporairesNeSontPasDesRefus) {
  if (!mode("confiance")) GTEST_SKIP();
  // Both addresses get a NO that speaks of a passing trouble. It must not be remembered as a wrong
  // password, so the count of logins rises with each attempt: 1, then 2.
  for (std::string u : {"indisponible@courriel.test", "connexions@courriel.test"}) {
    for (int i = 1; i <= 2; ++i) {
      auto r = connecter_imap(u, "pw", false);
      ASSERT_FALSE(r);
      EXPECT_TRUE(r.error().starts_with("reseau: La messagerie ne peut pas vérifier votre mot de passe pour l’instant ("))
          << r.error();
      EXPECT_EQ(logins(u), static_cast<std::size_t>(i)) << u;  // the next attempt reached the server
    }
  }
  // The opposite case: a real refusal is remembered, so two calls make one login.
  for (int i = 0; i < 2; ++i) EXPECT_TRUE(connecter_imap("refuse@courriel.test", "pw", false).error().starts_with(
      "identifiants_refuses: "));
  EXPECT_EQ(logins("refuse@courriel.test"), 1u);
}

TEST_F(ImapsFaux, ConnexionCoupeeEtNoopSansReponse) {
  if (!mode("confiance")) GTEST_SKIP();
  // The login succeeds and the connection is lost only at the listing, so the error must come from
  // lister_dossiers and speak of the network.
  auto s = connecter_imap("coupe@courriel.test", "pw", false);
  ASSERT_TRUE(s) << s.error();
  EXPECT_EQ(lister_dossiers(**s).error(), "reseau: La connexion au serveur de messagerie a été perdue.");

  ReglagesReserve r;
  // A resting session is tried with a NOOP before it is handed out again. This server leaves the
  // NOOP unanswered, so the short delay decides how long the second request waits.
  r.delai_noop = 300ms;
  DependancesReserve d;
  d.mot_de_passe = [](std::string_view) -> std::expected<MotDePasseImap, std::string> {
    return MotDePasseImap{"pw", false};
  };
  Reserve courte(horloge_systeme(), r, std::move(d));
  auto p = courte.obtenir_session("noop-muet@courriel.test");
  ASSERT_TRUE(p) << p.error();
  // The session has to go back first, otherwise the second request would have no resting one to
  // try.
  courte.rendre_session(std::move(*p));
  auto debut = std::chrono::steady_clock::now();
  auto q = courte.obtenir_session("noop-muet@courriel.test");
  ASSERT_TRUE(q) << q.error();
  // The bound is ten times the NOOP delay, leaving time for a new connection but not for a long
  // wait on the silent one.
  EXPECT_LT(std::chrono::steady_clock::now() - debut, 3s);
  EXPECT_EQ(logins("noop-muet@courriel.test"), 2u);  // the silent one was dropped, a new one opened
  fermer_session(std::move(*q));
}

// The connection test of the signed-in account's own box.
Json tester_compte(const std::string& adresse) {
  // Each call replaces the stored account, so the address under test becomes the signed-in one and
  // its box uses the account password "pw".
  comptes::StoredAccount c{"https://cloud.nuage.test", adresse, "Essai", "", ""};
  EXPECT_TRUE(comptes::ecrire_compte_stocke(comptes::ENTREE_COMPTE, c));
  EXPECT_TRUE(comptes::enregistrer_trousseau(comptes::cle_compte(c), "pw"));
  return json_resultat_test(corps_tester_connexion(adresse));
}

TEST_F(ImapsFaux, TestDeConnexionListeEchoueeSansLogout) {
  if (!mode("confiance")) GTEST_SKIP();
  auto r = tester_compte("coupe@courriel.test");
  EXPECT_EQ(ecrire_json(r),
            R"({"ok":false,"folders":[],"error":"reseau: La connexion au serveur de messagerie a été perdue.",)"
            R"("certificateError":false})");
  auto j = lire(env("VELTO_FAUX_JOURNAL"));
  // On a connection already lost there is no point in sending LOGOUT. The address "ok" below shows
  // the normal ending, where LOGOUT is sent.
  EXPECT_FALSE(std::regex_search(j, std::regex("coupe@courriel\\.test V[0-9]+ LOGOUT"))) << j;
  auto ok = tester_compte("ok@courriel.test");
  EXPECT_EQ(ecrire_json(ok), R"({"ok":true,"folders":["INBOX"],"error":null,"certificateError":false})");
  EXPECT_TRUE(std::regex_search(lire(env("VELTO_FAUX_JOURNAL")), std::regex("ok@courriel\\.test V[0-9]+ LOGOUT")));
}

TEST_F(ImapsFaux, CertificatInconnuOuPourUnAutreNom) {
  // An unknown issuer and a certificate for another name must lead to the same answer, so one test
  // serves both modes.
  if (!mode("inconnu") && !mode("autre-nom")) GTEST_SKIP();
  auto t = tester_compte("alice@courriel.test");
  EXPECT_EQ(t["ok"], false);
  EXPECT_EQ(t["certificateError"], true);
  EXPECT_TRUE(t["error"].get<std::string>().starts_with("certificat_invalide: ")) << t;
  auto r = connecter_imap("alice@courriel.test", "pw", false);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(),
            "certificat_invalide: Le certificat présenté par mail.courriel.test n’est pas reconnu par votre système. "
            "Tant qu’il n’est pas corrigé sur le serveur, personne ne peut garantir que vous parlez bien à votre "
            "messagerie.");
  // The certificate is judged before the login, so the password must not have been sent to this
  // server.
  EXPECT_EQ(logins("alice@courriel.test"), 0u);
}

TEST_F(ImapsFaux, DepotQueLaCibleNeGardePas) {
  if (!mode("confiance")) GTEST_SKIP();
  DependancesReserve d;
  d.mot_de_passe = [](std::string_view) -> std::expected<MotDePasseImap, std::string> {
    return MotDePasseImap{"pw", false};
  };
  // The shared reserve now takes "pw" for whichever address it is asked about, so neither box
  // needs a stored password. The end of the test undoes this.
  reserve().changer_dependances(std::move(d));
  auto r = corps_transferer({"source@courriel.test", "INBOX", {4}, "sans-depot@courriel.test", "INBOX", false, "Trash"});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "protocole: L’autre boîte n’a pas confirmé l’arrivée du message : il est resté à sa place.");
  auto j = lire(env("VELTO_FAUX_JOURNAL"));
  // The message was fetched from the source and offered to the target, so the failure lies in the
  // missing confirmation and not in an earlier step.
  EXPECT_TRUE(std::regex_search(j, std::regex("sans-depot@courriel\\.test V[0-9]+ APPEND \"INBOX\" \\(\\\\Seen\\)"))) << j;
  EXPECT_TRUE(std::regex_search(j, std::regex("source@courriel\\.test V[0-9]+ UID FETCH 4 "))) << j;
  // No command that moves, copies or marks messages may reach the source box, because the only
  // certain copy is there.
  EXPECT_FALSE(std::regex_search(j, std::regex("source@courriel\\.test V[0-9]+ (UID (MOVE|COPY|STORE)|CAPABILITY)"))) << j;
  // The sessions are dropped before the dependencies are put back, so that none opened with this
  // test's password remains for a later one.
  reserve().oublier_sessions(std::nullopt);
  reserve().changer_dependances({});
}

TEST_F(ImapsFaux, BrouillonRetrouveApresUneRechercheCoupee) {
  if (!mode("confiance")) GTEST_SKIP();
  DependancesReserve d;
  d.mot_de_passe = [](std::string_view) -> std::expected<MotDePasseImap, std::string> {
    return MotDePasseImap{"pw", false};
  };
  reserve().changer_dependances(std::move(d));
  ArgumentsRedaction a;
  a.username = "recherche-coupee@courriel.test";
  a.draftsFolder = "Drafts";
  // The new draft replaces uid 3, which may be dealt with only once the new one has been found on
  // the server.
  a.replaces = 3;
  a.message.subject = "Brouillon";
  auto r = corps_enregistrer_brouillon(a);
  ASSERT_TRUE(r) << r.error();
  // The draft stored, the connection lost at the search: a second session finds
  // it and goes on to the version it replaces, which is then not left beside it.
  EXPECT_EQ(*r, std::optional<std::uint32_t>(7));
  auto j = lire(env("VELTO_FAUX_JOURNAL"));
  // A single APPEND shows that the lost connection did not make the client store the draft a
  // second time.
  EXPECT_EQ(occurrences(j, " APPEND \"Drafts\" (\\Draft \\Seen) "), 1u) << j;
  // Two searches: the one that was cut off and the one repeated on the second session.
  EXPECT_EQ(occurrences(j, " UID SEARCH HEADER Message-ID \"<"), 2u) << j;
  EXPECT_TRUE(std::regex_search(j, std::regex("recherche-coupee@courriel\\.test V[0-9]+ UID FETCH 3 \\(FLAGS\\)"))) << j;
  reserve().oublier_sessions(std::nullopt);
  reserve().changer_dependances({});
}

TEST_F(ImapsFaux, PersonneNEcoute) {
  if (!mode("absent")) GTEST_SKIP();
  auto r = connecter_imap("alice@courriel.test", "pw", false);
  ASSERT_FALSE(r);
  // The message names the host and port tried as well as the cause, and the code is that of a
  // network failure, not of a refused password.
  EXPECT_EQ(r.error(),
            "reseau: Le serveur de messagerie ne répond pas. Connexion à mail.courriel.test:993 impossible : connexion "
            "refusée");
}

}  // namespace
}  // namespace velto::mail
