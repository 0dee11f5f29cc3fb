/*
 * Checks the folder listing, the rules for folder names and the create, rename, delete and list
 * commands against scripted IMAP servers. A script maps the start of a command to its answer, and
 * the tests compare both the result and the exact commands the server received. The listing tests
 * drive one session directly, while the command tests go through the process-wide reserve, which
 * the fixture empties and rewires around each test. There, the size of the reserve shows whether a
 * session was kept, and the number of servers shows whether a connection was opened at all.
 */
#include "mail/dossiers/dossiers.hpp"

#include <gtest/gtest.h>

#include <map>

#include "aide/mail/faux_serveur.hpp"
#include "mail/crochets_copie.hpp"
#include "mail/imap/reserve_imap.hpp"

namespace velto::mail {
namespace {

using essais::FauxServeur;
using namespace std::chrono_literals;

// Answers by the longest matching command start; unknown commands get OK.
FauxServeur::Script par_prefixe(std::vector<std::pair<std::string, std::string>> table) {
  // The table is moved into the closure, so the script keeps its own copy and later changes to the
  // caller's table do not reach it.
  return [table = std::move(table)](const std::string& c) -> std::string {
    const std::pair<std::string, std::string>* choisi = nullptr;
    // The longest start must win because the LIST-STATUS command itself begins with the plain LIST
    // command: both entries match it, and only the length picks the right answer. Of two starts of
    // equal length, the first in the table stays.
    for (const auto& e : table)
      if (c.starts_with(e.first) && (!choisi || e.first.size() > choisi->first.size())) choisi = &e;
    if (choisi) return choisi->second;
    return essais::tout_va_bien(c);
  };
}

// Writes each folder as path=total/unseen; with (x) after the path of one that cannot be selected,
// so a whole listing compares as one string, for example "INBOX=12/3;Archives(x)=0/0;".
std::string forme(const std::vector<MailFolderDto>& ds) {
  std::string r;
  for (const auto& d : ds)
    r += d.path + (d.selectable ? "" : "(x)") + "=" + std::to_string(d.total) + "/" + std::to_string(d.unseen) + ";";
  return r;
}

const std::string list_status = R"(LIST "" "*" RETURN (STATUS (MESSAGES UNSEEN)))";

TEST(ListeDossiers, ListeAvecCompteurs) {
  // The announced literal of 11 bytes is Archives/"x, a path holding a quote: 8 letters, the
  // slash, the quote and the x. The STATUS line for Sent leaves out UNSEEN on purpose, so its
  // counters are incomplete.
  FauxServeur f("* OK\r\n", par_prefixe({
                                {list_status,
                                 "* LIST (\\HasNoChildren) \"/\" INBOX\r\n"
                                 "* STATUS INBOX (MESSAGES 12 UNSEEN 3)\r\n"
                                 "* LIST (\\nOsElEcT \\HasChildren) \"/\" Archives\r\n"
                                 "* LIST (\\NonExistent) \"/\" Projets\r\n"
                                 "* LIST (\\HasNoChildren) \"/\" {11}\r\nArchives/\"x\r\n"
                                 "* STATUS {11}\r\nArchives/\"x (MESSAGES 5 UNSEEN 0)\r\n"
                                 "* LIST (\\HasNoChildren \\Sent) \"/\" Sent\r\n"
                                 "* STATUS Sent (MESSAGES 9)\r\n"
                                 "{t} OK List completed\r\n"},
                                {"STATUS \"Sent\"", "* STATUS Sent (MESSAGES 9 UNSEEN 1)\r\n{t} OK\r\n"},
                            }));
  auto s = f.session();
  ASSERT_TRUE(s->accueil());
  auto r = lister_dossiers(*s);
  ASSERT_TRUE(r) << r.error();
  // Both \Noselect, in any case, and \NonExistent make a folder unselectable with zero counters.
  // Sent ends at 9/1 because the second STATUS supplied the missing count.
  EXPECT_EQ(forme(*r), "INBOX=12/3;Archives(x)=0/0;Projets(x)=0/0;Archives/\"x=5/0;Sent=9/1;");
  // The attributes keep the server's order and spelling, even though the selectable test ignores
  // case.
  EXPECT_EQ((*r)[1].attributes, (std::vector<std::string>{"\\nOsElEcT", "\\HasChildren"}));
  EXPECT_EQ((*r)[0].delimiter, "/");
  // Only the folder whose STATUS lacked UNSEEN cost a command; none for \Noselect.
  EXPECT_EQ(f.commandes(), (std::vector<std::string>{list_status, "STATUS \"Sent\" (MESSAGES UNSEEN)"}));
}

// Each case removes one more means of counting. LIST-STATUS that is refused, or that lists
// nothing, gives way to a plain LIST with one STATUS per folder; a STATUS that is refused or gives
// no entry gives way to EXAMINE, whose EXISTS is the total, then SEARCH UNSEEN. The answers "2 5"
// and "5 6" count 3 unseen, since 5 is counted once. A refused EXAMINE leaves 0/0 and a refused
// SEARCH leaves 0 unseen, but the folder stays in the list.
TEST(ListeDossiers, RepliSurListeSimplePuisStatusPuisExamine) {
  struct Cas {
    const char* nom;
    std::vector<std::pair<std::string, std::string>> table;
    std::string attendu;
    std::vector<std::string> commandes;
  } cas[] = {
      {"BAD au LIST-STATUS",
       {{list_status, "{t} BAD Error in IMAP command LIST: Unknown argument\r\n"},
        {"LIST \"\" \"*\"", "* LIST () NIL INBOX\r\n* LIST (\\Marked) \".\" \"Envoy&AOk-s\"\r\n{t} OK\r\n"},
        {"STATUS \"INBOX\"", "* STATUS INBOX (MESSAGES 2 UNSEEN 1)\r\n{t} OK\r\n"},
        {"STATUS \"Envoy&AOk-s\"", "* STATUS \"Envoy&AOk-s\" (UNSEEN 0 MESSAGES 4)\r\n{t} OK\r\n"}},
       "INBOX=2/1;Envoy&AOk-s=4/0;",
       {list_status, "LIST \"\" \"*\"", "STATUS \"INBOX\" (MESSAGES UNSEEN)",
        "STATUS \"Envoy&AOk-s\" (MESSAGES UNSEEN)"}},
      {"LIST-STATUS sans aucun LIST",
       {{list_status, "{t} OK rien\r\n"},
        {"LIST \"\" \"*\"", "* LIST () \"/\" INBOX\r\n{t} OK\r\n"},
        {"STATUS", "* STATUS INBOX (MESSAGES 1 UNSEEN 1)\r\n{t} OK\r\n"}},
       "INBOX=1/1;",
       {list_status, "LIST \"\" \"*\"", "STATUS \"INBOX\" (MESSAGES UNSEEN)"}},
      {"sans STATUS : EXAMINE et SEARCH UNSEEN",
       {{list_status, "{t} BAD non\r\n"},
        {"LIST \"\" \"*\"", "* LIST () \"/\" INBOX\r\n* LIST () \"/\" Vieux\r\n{t} OK\r\n"},
        {"STATUS", "{t} BAD Unknown command\r\n"},
        {"EXAMINE \"INBOX\"", "* FLAGS ()\r\n* 7 EXISTS\r\n* 0 RECENT\r\n{t} OK [READ-ONLY]\r\n"},
        {"EXAMINE \"Vieux\"", "{t} NO [SERVERBUG] non\r\n"},
        {"SEARCH UNSEEN", "* SEARCH 2 5\r\n* SEARCH 5 6\r\n{t} OK\r\n"}},
       "INBOX=7/3;Vieux=0/0;",
       {list_status, "LIST \"\" \"*\"", "STATUS \"INBOX\" (MESSAGES UNSEEN)", "EXAMINE \"INBOX\"", "SEARCH UNSEEN",
        "STATUS \"Vieux\" (MESSAGES UNSEEN)", "EXAMINE \"Vieux\""}},
      {"STATUS sans entrée utilisable, SEARCH refusé",
       {{list_status, "{t} NO non\r\n"},
        {"LIST \"\" \"*\"", "* LIST () \"/\" INBOX\r\n{t} OK\r\n"},
        {"STATUS", "{t} OK rien\r\n"},
        {"EXAMINE", "* 4 EXISTS\r\n{t} OK\r\n"},
        {"SEARCH", "{t} NO non\r\n"}},
       "INBOX=4/0;",
       {list_status, "LIST \"\" \"*\"", "STATUS \"INBOX\" (MESSAGES UNSEEN)", "EXAMINE \"INBOX\"", "SEARCH UNSEEN"}},
  };
  for (auto& c : cas) {
    FauxServeur f("* OK\r\n", par_prefixe(c.table));
    auto s = f.session();
    ASSERT_TRUE(s->accueil());
    auto r = lister_dossiers(*s);
    ASSERT_TRUE(r) << c.nom << " : " << r.error();
    EXPECT_EQ(forme(*r), c.attendu) << c.nom;
    // Comparing the whole command list proves the order of the fallbacks and that none is tried
    // while an earlier one still answers.
    EXPECT_EQ(f.commandes(), c.commandes) << c.nom;
  }
}

// A refusal only costs a folder its counters, as the cases above show, but a silent or closed
// connection fails the whole listing, whichever step it hits. The sentence names the step that was
// under way when the exchange broke off.
TEST(ListeDossiers, EchecsDeConnexionFontEchouerToutLaListe) {
  const std::pair<std::string, std::string> repli[] = {{list_status, "{t} BAD\r\n"},
                                                       {"LIST \"\" \"*\"", "* LIST () \"/\" INBOX\r\n{t} OK\r\n"}};
  struct Cas {
    std::vector<std::pair<std::string, std::string>> table;
    std::string debut_erreur;  // the error, or its start when it ends with ": "
  } cas[] = {
      {{{list_status, "MUET"}},
       "reseau: L’échange avec le serveur de messagerie s’est interrompu pendant la liste des dossiers : "},
      {{repli[0], repli[1], {"STATUS", "MUET"}},
       "reseau: L’échange avec le serveur de messagerie s’est interrompu pendant la lecture des compteurs : "},
      {{repli[0], repli[1], {"STATUS", "{t} BAD\r\n"}, {"EXAMINE", "FERMER"}},
       "reseau: La connexion au serveur de messagerie a été perdue."},
  };
  for (const auto& c : cas) {
    FauxServeur f("* OK\r\n", par_prefixe(c.table));
    auto s = f.session();
    ASSERT_TRUE(s->accueil());
    // The short delay is set after the greeting, so that a command left without an answer fails in
    // a tenth of a second instead of holding up the test.
    s->poser_delai_lecture(100ms);
    auto r = lister_dossiers(*s);
    ASSERT_FALSE(r) << c.debut_erreur;
    // A text ending with ": " is followed by the detail of the failure.
    EXPECT_TRUE(r.error() == c.debut_erreur || (c.debut_erreur.ends_with(": ") && r.error().starts_with(c.debut_erreur)))
        << r.error();
  }
}

// The length limit of 512 counts bytes, not characters: 257 times "é" is 514 bytes and is refused.
// Only the bare name INBOX is reserved, in any case, so INBOX/Projets passes. As for control
// characters, U+0085 is refused and the no-break space U+00A0 is not.
TEST(NomsDeDossiers, Regles) {
  struct Cas {
    std::string nom;
    const char* phrase;  // nullptr: accepted
  } cas[] = {
      {"Projets", nullptr},
      {"INBOX/Projets", nullptr},
      {std::string(512, 'a'), nullptr},
      {"", "Ce nom de dossier n’est pas valide."},
      {std::string(513, 'a'), "Ce nom de dossier n’est pas valide."},
      {[] { std::string s; for (int i = 0; i < 257; ++i) s += "é"; return s; }(), "Ce nom de dossier n’est pas valide."},
      {"a\tb", "Un nom de dossier ne peut pas contenir de caractère invisible."},
      {"a\x7f", "Un nom de dossier ne peut pas contenir de caractère invisible."},
      {"a\xC2\x85", "Un nom de dossier ne peut pas contenir de caractère invisible."},
      {"a\xC2\xA0" "b", nullptr},
      {"Tout*", "Les caractères « * » et « % » ne peuvent pas servir dans un nom de dossier."},
      {"100%", "Les caractères « * » et « % » ne peuvent pas servir dans un nom de dossier."},
      {"Inbox", "La boîte de réception ne se crée, ne se renomme ni ne se supprime."},
      {"inbox", "La boîte de réception ne se crée, ne se renomme ni ne se supprime."},
  };
  for (const auto& c : cas) {
    auto r = verifier_nom_dossier(c.nom);
    if (!c.phrase) {
      EXPECT_TRUE(r) << c.nom;
    } else {
      ASSERT_FALSE(r) << c.nom;
      EXPECT_EQ(r.error(), std::string("requete_invalide: ") + c.phrase) << c.nom;
    }
  }
}

TEST(NomsDeDossiers, CitationNormalisationEtDates) {
  // Quoting puts a backslash before each quote and backslash. A line break cannot stand in an IMAP
  // quoted string, so it is refused rather than escaped.
  EXPECT_EQ(*citer_imap("a\"b\\c"), R"("a\"b\\c")");
  EXPECT_EQ(citer_imap("a\nb").error(),
            "requete_invalide: Un nom de dossier ne peut pas contenir de retour à la ligne.");
  // Normalising lowers the case and drops accents, so that names can be compared without either.
  EXPECT_EQ(normaliser_nom_dossier("Éléments Envoyés"), "elements envoyes");
  EXPECT_EQ(normaliser_nom_dossier("Brouillons"), "brouillons");
  // Not every mark is dropped: Å, Æ and Ø are only lowered, while Ÿ, Ñ and Ç fall back to their
  // base letters.
  EXPECT_EQ(normaliser_nom_dossier("ÅÆØ Ÿ Ñ Ç"), "åæø y n c");
  EXPECT_EQ(normaliser_nom_dossier("Projet BUDGET: Zoe <ZOE@Velto.TEST> ~{}"), "projet budget: zoe <zoe@velto.test> ~{}");
  EXPECT_EQ(normaliser_nom_dossier("Ici ISSY"), "ici issy");
  // The explicit length of 5 keeps the NUL and the two letters behind it in the string; without it
  // the constructor would stop at the NUL and the case would prove nothing.
  EXPECT_EQ(normaliser_nom_dossier(std::string("Ab\0CD", 5)), "ab") << "the text ends at a NUL";
  using namespace std::chrono;
  // The day is written without a leading zero, whereas the year is filled up to four digits.
  EXPECT_EQ(date_imap(year{2024} / March / 5), "5-Mar-2024");
  EXPECT_EQ(date_imap(year{999} / December / 31), "31-Dec-0999");
  auto t = instant_ms();
  // A clock counting in seconds would fall far below this bound, so the check covers the unit too.
  EXPECT_GT(t, 1'600'000'000'000);
}

// The folder commands' bodies over the process-wide reserve, whose connections
// are scripted servers here.
class CommandesDossiers : public ::testing::Test {
 protected:
  // Sessions left in the reserve are forgotten first, otherwise a command could reuse one of them
  // and never reach this test's script.
  void SetUp() override {
    reserve().oublier_sessions(std::nullopt);
    DependancesReserve d;
    d.mot_de_passe = [](std::string_view) -> std::expected<MotDePasseImap, std::string> {
      return MotDePasseImap{"pw", false};
    };
    d.connecter = [this](std::string_view, std::string_view, bool) -> ResultatSession {
      // The table is copied when a connection opens. A test must therefore set it before the
      // command that connects, and a session kept in the reserve goes on with its old answers.
      serveurs.push_back(std::make_unique<FauxServeur>("* OK\r\n", par_prefixe(table)));
      // The greeting is read here, so the reserve receives a session that is ready for commands.
      auto s = serveurs.back()->session();
      (void)s->accueil();
      return s;
    };
    d.oublier_refus = [](const std::optional<std::string>&) {};
    reserve().changer_dependances(std::move(d));
  }
  // The order matters: forgetting the sessions starts logouts that still talk to the servers,
  // which die with the fixture, and the connect hook holds a pointer to the fixture, so it must be
  // replaced before the fixture goes.
  void TearDown() override {
    reserve().oublier_sessions(std::nullopt);
    std::this_thread::sleep_for(50ms);  // background logouts
    reserve().changer_dependances({});
  }
  // Only the first server is read, and at() throws when no connection was opened. Tests clear the
  // servers between steps so that index 0 is the newest connection.
  std::vector<std::string> commandes() { return serveurs.at(0)->commandes(); }

  std::vector<std::pair<std::string, std::string>> table;
  // Owns one server per connection opened, so its size also counts the connections.
  std::vector<std::unique_ptr<FauxServeur>> serveurs;
};

// Creation succeeds as soon as CREATE is accepted; the SUBSCRIBE that follows is a courtesy whose
// refusal or broken connection does not change the result. What differs is the fate of the
// session.
TEST_F(CommandesDossiers, CreationEtAbonnement) {
  table = {{"SUBSCRIBE", "{t} NO pas aujourd’hui\r\n"}};
  ASSERT_TRUE(corps_creer_dossier("u@x", "Projets \"A\""));
  EXPECT_EQ(commandes(), (std::vector<std::string>{"CREATE \"Projets \\\"A\\\"\"", "SUBSCRIBE \"Projets \\\"A\\\"\""}));
  EXPECT_EQ(reserve().taille(), 1u);  // a refused SUBSCRIBE keeps the session

  // The session kept by the previous step has to go before its server does; the next command then
  // connects anew and gets the new table.
  reserve().oublier_sessions(std::nullopt);
  serveurs.clear();
  table = {{"SUBSCRIBE", "FERMER"}};
  EXPECT_TRUE(corps_creer_dossier("u@x", "B"));
  EXPECT_EQ(reserve().taille(), 0u);  // a broken one does not

  serveurs.clear();
  table = {{"CREATE", "{t} NO [ALREADYEXISTS] Mailbox already exists\r\n"}};
  EXPECT_EQ(corps_creer_dossier("u@x", "B").error(),
            "protocole: Le serveur a refusé la création du dossier : [ALREADYEXISTS] Mailbox already exists");
  EXPECT_EQ(reserve().taille(), 0u);
  EXPECT_EQ(corps_creer_dossier("u@x", "Inbox").error(),
            "requete_invalide: La boîte de réception ne se crée, ne se renomme ni ne se supprime.");
  // The reserved name is refused before any connection: the one server counted is that of the
  // refused CREATE.
  EXPECT_EQ(serveurs.size(), 1u);
}

// Once RENAME is accepted the command reports success, whatever becomes of the two subscription
// commands. A connection lost at UNSUBSCRIBE means SUBSCRIBE is not sent and the session is
// dropped.
TEST_F(CommandesDossiers, ChangementDeNom) {
  table = {{"UNSUBSCRIBE", "FERMER"}};
  EXPECT_TRUE(corps_renommer_dossier("u@x", "a\\b", "c\"d"));
  EXPECT_EQ(commandes(), (std::vector<std::string>{R"(RENAME "a\\b" "c\"d")", R"(UNSUBSCRIBE "a\\b")"}));
  EXPECT_EQ(reserve().taille(), 0u);

  serveurs.clear();
  // A refused UNSUBSCRIBE, as for a folder that was not subscribed, must not stop the SUBSCRIBE of
  // the new name.
  table = {{"UNSUBSCRIBE", "{t} NO not subscribed\r\n"}};
  EXPECT_TRUE(corps_renommer_dossier("u@x", "a", "b"));
  EXPECT_EQ(commandes(), (std::vector<std::string>{R"(RENAME "a" "b")", R"(UNSUBSCRIBE "a")", R"(SUBSCRIBE "b")"}));
  EXPECT_EQ(reserve().taille(), 1u);

  reserve().oublier_sessions(std::nullopt);
  serveurs.clear();
  table = {{"RENAME", "{t} NO [NONEXISTENT] no such mailbox\r\n"}};
  EXPECT_EQ(corps_renommer_dossier("u@x", "a", "b").error(),
            "protocole: Le serveur a refusé le changement de nom : [NONEXISTENT] no such mailbox");
  EXPECT_EQ(reserve().taille(), 0u);
  // The target is checked against the same rules as a new folder, and again before connecting.
  EXPECT_EQ(corps_renommer_dossier("u@x", "a", "inbox").error(),
            "requete_invalide: La boîte de réception ne se crée, ne se renomme ni ne se supprime.");
  EXPECT_EQ(serveurs.size(), 1u);
}

TEST_F(CommandesDossiers, SuppressionVersLaCorbeille) {
  // A folder that holds messages and a server with MOVE: the set is cut into
  // several UID MOVE commands that together carry every UID once.
  std::string search = "* SEARCH";
  std::vector<std::uint32_t> uids;
  // No two UIDs follow each other, so the set cannot shrink to a range such as 1:3000. Its text
  // runs to 22892 characters, 19893 digits and 2999 commas, which forces the cut.
  for (std::uint32_t u = 1; u <= 3000; ++u) {
    uids.push_back(u * 1000);
    search += " " + std::to_string(u * 1000);
  }
  int recherches = 0;
  std::string recherche_pleine = search + "\r\n{t} OK\r\n";
  table = {{"CAPABILITY", "* CAPABILITY IMAP4rev1 MOVE UIDPLUS\r\n{t} OK\r\n"}};
  auto script = par_prefixe(table);
  reserve().changer_dependances([&] {
    DependancesReserve d;
    d.mot_de_passe = [](std::string_view) -> std::expected<MotDePasseImap, std::string> {
      return MotDePasseImap{"pw", false};
    };
    d.connecter = [&](std::string_view, std::string_view, bool) -> ResultatSession {
      serveurs.push_back(std::make_unique<FauxServeur>("* OK\r\n", [&](const std::string& c) -> std::string {
        // The fixed table cannot change its answer over time, so this command is handled apart:
        // the first search returns every message, the later ones an empty folder, as after a
        // complete move.
        if (c == "UID SEARCH ALL") return ++recherches == 1 ? recherche_pleine : "* SEARCH\r\n{t} OK\r\n";
        return script(c);
      }));
      auto s = serveurs.back()->session();
      (void)s->accueil();
      return s;
    };
    d.oublier_refus = [](const std::optional<std::string>&) {};
    return d;
  }());
  ASSERT_TRUE(corps_supprimer_dossier("u@x", "Vieux", std::string("Trash")));
  auto cs = commandes();
  std::string deplaces;
  std::size_t moves = 0;
  for (const auto& c : cs) {
    if (!c.starts_with("UID MOVE ")) continue;
    ++moves;
    EXPECT_LE(c.size() + 8, imap::borne_ligne);
    EXPECT_TRUE(c.ends_with(" \"Trash\""));
    // The start "UID MOVE " takes 9 characters and the quoted target with its space takes 8, so
    // what remains is the UID set alone.
    deplaces += (deplaces.empty() ? "" : ",") + c.substr(9, c.size() - 9 - 8);
  }
  EXPECT_GT(moves, 1u);
  // Joined by commas, the pieces give back the full set in order, so no UID was lost or sent
  // twice.
  EXPECT_EQ(deplaces, imap::ensemble_uids(uids));
  EXPECT_EQ(cs.front(), "SELECT \"Vieux\"");
  // The second search has to come after the last move and before DELETE, since it is what proves
  // the folder is empty.
  EXPECT_EQ(std::vector<std::string>(cs.end() - 4, cs.end()),
            (std::vector<std::string>{"UID SEARCH ALL", "CLOSE", "DELETE \"Vieux\"", "UNSUBSCRIBE \"Vieux\""}));
  serveurs.clear();  // their scripts use this test's locals
}

// Without a trash, a folder that still holds messages is left as it is: nothing is sent after the
// search, neither a move nor a DELETE.
TEST_F(CommandesDossiers, SuppressionRefusee) {
  table = {{"UID SEARCH ALL", "* SEARCH 4 8\r\n{t} OK\r\n"}};
  EXPECT_EQ(corps_supprimer_dossier("u@x", "Vieux", std::nullopt).error(),
            "requete_invalide: Ce dossier contient des messages et la boîte n’a pas de corbeille : videz-le d’abord.");
  EXPECT_EQ(commandes(), (std::vector<std::string>{"SELECT \"Vieux\"", "UID SEARCH ALL"}));
  EXPECT_EQ(reserve().taille(), 0u);

  EXPECT_EQ(corps_supprimer_dossier("u@x", "Trash", std::string("Trash")).error(),
            "requete_invalide: La corbeille ne se supprime pas.");
  EXPECT_EQ(serveurs.size(), 1u);  // refused before connecting

  serveurs.clear();
  // A message arrives during the move.
  table = {{"UID SEARCH ALL", "* SEARCH 4\r\n{t} OK\r\n"}, {"CAPABILITY", "* CAPABILITY IMAP4rev1 MOVE\r\n{t} OK\r\n"}};
  // The script answers UID 4 to both searches, so the one made after the move still finds a
  // message and the deletion stops there.
  EXPECT_EQ(corps_supprimer_dossier("u@x", "Vieux", std::string("Trash")).error(),
            "protocole: Un message vient d’arriver dans ce dossier : il n’a pas été supprimé. Réessayez.");
  EXPECT_FALSE(serveurs.at(0)->a_recu("DELETE"));

  serveurs.clear();
  // A refused SELECT is reported as a missing folder, with the server's own text after the
  // sentence.
  table = {{"SELECT", "{t} NO [NONEXISTENT] Mailbox doesn't exist: Vieux\r\n"}};
  EXPECT_EQ(corps_supprimer_dossier("u@x", "Vieux", std::nullopt).error(),
            "dossier_introuvable: Le dossier « Vieux » n’existe pas sur le serveur. [NONEXISTENT] Mailbox doesn't "
            "exist: Vieux");
}

// The first call tries the server, fails, marks it as mute and answers with the copy. The second
// finds the mark and gives the copy without trying again.
TEST_F(CommandesDossiers, ListeDuCacheQuandLeServeurNeRepondPas) {
  auto& c = mail::crochets_cache_mail();
  auto sauve = c;
  bool muet = false;
  int marques = 0;
  std::vector<MailFolderDto> copie{{"INBOX", "/", {}, true, 1, 0}};
  c.serveur_muet = [&](std::string_view) { return muet; };
  c.marquer_serveur_muet = [&](std::string_view) {
    ++marques;
    muet = true;
  };
  c.liste_dossiers_copiee = [&](std::string_view) { return std::optional(copie); };
  reserve().changer_dependances([] {
    DependancesReserve d;
    d.mot_de_passe = [](std::string_view) -> std::expected<MotDePasseImap, std::string> {
      return MotDePasseImap{"pw", false};
    };
    d.connecter = [](std::string_view, std::string_view, bool) -> ResultatSession {
      return std::unexpected(std::string("reseau: Le serveur de messagerie ne répond pas. x"));
    };
    return d;
  }());
  auto r = corps_lister_dossiers("u@x");
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, copie);
  EXPECT_EQ(marques, 1);
  EXPECT_TRUE(corps_lister_dossiers("u@x"));
  EXPECT_EQ(marques, 1);  // answered from the cache without trying
  // With no copy to give, the connection failure reaches the caller, even though the server is
  // already marked as mute.
  c.liste_dossiers_copiee = [](std::string_view) { return std::optional<std::vector<MailFolderDto>>(); };
  EXPECT_EQ(corps_lister_dossiers("u@x").error(), "reseau: Le serveur de messagerie ne répond pas. x");
  // The hooks capture locals of this test by reference and must not stay installed after it.
  c = sauve;
}

}  // namespace
}  // namespace velto::mail
