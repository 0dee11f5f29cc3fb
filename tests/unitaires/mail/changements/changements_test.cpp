// The commands that change mail on the server, without a server: what their
// front ends answer before any connection and which changes they record; the
// APPEND writer, the transfer's steps and the draft removal on a scripted peer.
#include "aide/aide_repartiteur.hpp"
#include "aide/mail/faux_serveur.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>

#include <fmt/format.h>

#include "mail/crochets_copie.hpp"
#include "mail/changements/changements.hpp"
#include "mail/commandes_mail.hpp"
#include "mail/dossiers/depot.hpp"
#include "mail/lecture/lecture_entetes.hpp"
#include "mail/imap/reserve_imap.hpp"
#include "socle/commandes.hpp"

namespace velto::mail {
namespace {

using velto::essais::appeler;
using essais::FauxServeur;

// Every connection fails and is counted; changes recorded are kept in order.
class CommandesChangements : public ::testing::Test {
 protected:
  // Starts from an empty command table, so that only the mail commands are registered. The cache
  // hooks are copied before one of them is replaced. The new hook and the connection callback both
  // capture this fixture, so they must not stay in place after it.
  void SetUp() override {
    socle::oublier_commandes_pour_essais();
    enregistrer_commandes_mail();
    sauve_ = mail::crochets_cache_mail();
    // The name is copied into a string, since a view may not outlive the call.
    mail::crochets_cache_mail().noter_changement = [this](std::string_view b) { notes_.emplace_back(b); };
    DependancesReserve d;
    d.mot_de_passe = [](std::string_view) -> std::expected<MotDePasseImap, std::string> {
      return MotDePasseImap{"pw", false};
    };
    d.connecter = [this](std::string_view, std::string_view, bool) -> ResultatSession {
      ++connexions_;
      return std::unexpected(std::string("reseau: Le serveur de messagerie ne répond pas. x"));
    };
    reserve().changer_dependances(std::move(d));
  }
  // Undoes the three process-wide changes of SetUp. Without it, later tests would call back into a
  // destroyed fixture.
  void TearDown() override {
    mail::crochets_cache_mail() = sauve_;
    reserve().changer_dependances({});
    socle::oublier_commandes_pour_essais();
  }

  std::vector<std::string> notes_;
  std::atomic<int> connexions_{0};
  mail::CrochetsCacheMail sauve_;
};

// Gives answers and errors as one kind of text, so a single column of the table can hold either.
// The command must answer with JSON: std::get throws if the variant holds something else.
std::string reponse_en_texte(const socle::ReponseCommande& r) {
  return r ? ecrire_json(std::get<Json>(*r)) : r.error();
}

// A valid request, from which each mail_set_flags case is derived by changing a field or two.
const Json marquage{{"username", "u@x"}, {"folder", "INBOX"}, {"uids", {1}}, {"flag", "seen"}, {"value", true}};
// Takes the request by value, so the shared constant is never altered and calls can be nested to
// change two fields.
Json avec(Json j, const std::string& cle, Json valeur) {
  j[cle] = std::move(valeur);
  return j;
}
// A valid move between two different boxes, without a trash field. Changing only the target user
// is enough to make it a transfer within one box.
Json transfert(Json uids) {
  return {{"username", "alice@courriel.test"}, {"folder", "INBOX"}, {"uids", std::move(uids)},
          {"targetUsername", "bob@courriel.test"}, {"target", "INBOX"}, {"copy", false}};
}

TEST_F(CommandesChangements, ReponsesAvantToutEchange) {
  // The first uid tried against this error, 4294967296, is 2 to the power 32, one more than a
  // 32-bit uid can hold.
  const std::string hors_bornes = "invalid args `uids` for command `mail_set_flags`: ";
  const std::string erreur_reseau = "reseau: Le serveur de messagerie ne répond pas. x";
  // What the cases show beyond their texts: an empty uid list answers at once but is still
  // recorded as a change, and the flag name is then not even examined. A failed flag change, move
  // or draft removal records nothing, whereas a transfer records both boxes as they were given,
  // even when it is refused. The same box is recognised despite blanks and case. A null trash is
  // accepted, a null copy is not.
  struct Cas {
    const char* nom;
    Json charge;
    std::string reponse;  // whole, or its beginning when it ends with ": "
    std::vector<std::string> notes;
    int connexions;
  } cas[] = {
      {"mail_set_flags", avec(marquage, "uids", {4294967296LL}), hors_bornes, {}, 0},
      {"mail_set_flags", avec(marquage, "uids", {-1}), hors_bornes, {}, 0},
      {"mail_set_flags", avec(marquage, "uids", {"3"}), hors_bornes, {}, 0},
      {"mail_set_flags", avec(marquage, "value", "oui"), "invalid args `value` for command `mail_set_flags`: ", {}, 0},
      {"mail_set_flags", avec(marquage, "flag", "Seen"),
       "requete_invalide: Le marquage « Seen » n’existe pas dans ce protocole.", {}, 0},
      {"mail_set_flags", avec(avec(marquage, "flag", "x"), "uids", Json::array()), "null", {"u@x"}, 0},
      {"mail_set_flags", marquage, erreur_reseau, {}, 1},
      {"mail_move", {{"username", "u@x"}, {"folder", "A"}, {"uids", Json::array()}, {"target", "B"}}, "null", {"u@x"}, 0},
      {"mail_move", {{"username", "u@x"}, {"folder", "A"}, {"uids", {1}}, {"target", "B"}}, erreur_reseau, {}, 1},
      {"mail_delete_draft", {{"username", "u@x"}, {"folder", "Drafts"}, {"uid", -1}},
       "invalid args `uid` for command `mail_delete_draft`: ", {}, 0},
      {"mail_delete_draft", {{"username", "u@x"}, {"folder", "Drafts"}, {"uid", 3}}, erreur_reseau, {}, 1},
      {"mail_transfer", avec(transfert({1}), "targetUsername", " ALICE@courriel.test "),
       "requete_invalide: Dans une même boîte, un message se déplace sans être recopié.",
       {"alice@courriel.test", " ALICE@courriel.test "}, 0},
      {"mail_transfer", transfert(Json::array()), R"({"transferes":0,"originauxGardes":0})",
       {"alice@courriel.test", "bob@courriel.test"}, 0},
      {"mail_transfer", avec(transfert(Json::array()), "trash", nullptr), R"({"transferes":0,"originauxGardes":0})",
       {"alice@courriel.test", "bob@courriel.test"}, 0},
      {"mail_transfer", avec(transfert({1}), "copy", nullptr), "invalid args `copy` for command `mail_transfer`: ", {},
       0},
      // A failure before any arrival is the failure itself; both boxes are recorded all the same.
      {"mail_transfer", transfert({1}), erreur_reseau, {"alice@courriel.test", "bob@courriel.test"}, 1},
  };
  for (const auto& k : cas) {
    // The notes and the counter belong to the fixture, which serves the whole table, so each case
    // starts them afresh.
    notes_.clear();
    connexions_ = 0;
    auto r = reponse_en_texte(appeler(k.nom, k.charge));
    if (k.reponse.ends_with(": "))
      EXPECT_TRUE(r.starts_with(k.reponse)) << k.nom << k.charge << "\n" << r;
    else
      EXPECT_EQ(r, k.reponse) << k.nom << k.charge;
    // Order counts: for a transfer the source comes first, then the target.
    EXPECT_EQ(notes_, k.notes) << k.nom << k.charge;
    // A failing transfer stops at one connection, without trying the second box.
    EXPECT_EQ(connexions_, k.connexions) << k.nom << k.charge;
  }
}

// ------------------------------------------------------------------ APPEND

TEST(Depot, LitteralSynchroniseDossierCiteEtOkGarde) {
  // The folder name selects the answer: a refusal, a success without a uid, and otherwise a
  // success with APPENDUID. The mark {t} stands for the tag of the command being answered.
  FauxServeur f("* OK\r\n", [](const std::string& c) -> std::string {
    if (c.starts_with("APPEND \"Refus\"")) return "{t} NO [OVERQUOTA] plein\r\n";
    if (c.starts_with("APPEND \"Sans\"")) return "{t} OK fini\r\n";
    return "{t} OK [APPENDUID 7 12] fini\r\n";
  });
  auto s = f.session();
  ASSERT_TRUE(s->accueil());
  const std::string octets = "Subject: a\r\n\r\nligne 1\r\nligne 2\r\n";
  auto ok = deposer_message(*s, "Dossier \"x\" \\ y", octets, {"\\Seen", "$MDNSent"}, "05-Mar-2024 10:00:00 +0100");
  ASSERT_TRUE(ok) << ok.error().texte;
  // The uid is known only if the server gave APPENDUID. A plain OK is still a success, as the next
  // deposit shows.
  EXPECT_TRUE(a_uid_depose(*ok));
  auto sans = deposer_message(*s, "Sans", "x", {}, std::nullopt);
  ASSERT_TRUE(sans);
  EXPECT_FALSE(a_uid_depose(*sans));
  auto refus = deposer_message(*s, "Refus", "x", {}, std::nullopt);
  ASSERT_FALSE(refus);
  // The refusal keeps its kind, so a caller can tell a server's NO from another failure.
  EXPECT_EQ(refus.error().genre, imap::GenreEchec::No);
  auto c = f.commandes();
  ASSERT_EQ(c.size(), 3u);
  // The log frames the literal between two \x01 bytes. In the quoted folder name, each quote and
  // each backslash gains a backslash, and the message bytes go through unchanged.
  EXPECT_EQ(c[0], "APPEND \"Dossier \\\"x\\\" \\\\ y\" (\\Seen $MDNSent) \"05-Mar-2024 10:00:00 +0100\" \x01" + octets +
                      "\x01");
  // With no flags the list is still written, as an empty pair of parentheses, while an absent date
  // leaves nothing behind.
  EXPECT_EQ(c[1], "APPEND \"Sans\" () \x01x\x01");
}

// A date read from a server is made fit for APPEND: the day gets two digits, so " 5-Mar" becomes
// "05-Mar", and the month its usual capitals, so "dec" becomes "Dec". An unknown month, a time
// without seconds or an empty text gives no date rather than a guessed one.
TEST(Depot, DateInterneRecrite) {
  struct Cas {
    const char* interne;
    std::optional<std::string> depot;
  } cas[] = {
      {" 5-Mar-2024 10:00:00 +0100", "05-Mar-2024 10:00:00 +0100"},
      {"15-dec-2023 23:59:59 -0330", "15-Dec-2023 23:59:59 -0330"},
      {"01-Jan-2000 00:00:00 +0000", "01-Jan-2000 00:00:00 +0000"},
      {"5-Mrz-2024 10:00:00 +0100", std::nullopt},
      {"5-Mar-2024 10:00 +0100", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& k : cas) EXPECT_EQ(date_pour_depot(k.interne), k.depot) << k.interne;
}

// ------------------------------------------------------------------ transfer steps

TEST(Transfert, DrapeauxCopies) {
  // \Recent belongs to the server and \Deleted would mark the copy for removal, so neither is
  // carried over, nor is a system flag outside the known set. Known ones take their standard
  // spelling, as \answered does, and keywords without a backslash pass as they are.
  EXPECT_EQ(drapeaux_copies({"\\Seen", "\\Recent", "\\Deleted", "$MDNSent", "\\answered", "\\Flagged", "\\Draft",
                             "\\Autre", "Travail"}),
            (std::vector<std::string>{"\\Seen", "$MDNSent", "\\Answered", "\\Flagged", "\\Draft", "Travail"}));
}

// The identifier is read from the header only, whatever the case of the field name. Its blanks are
// trimmed, the first of two fields wins, and an empty one counts as none. The size is that of the
// whole message and is always filled in, so a message without an identifier can still be searched
// for.
TEST(Transfert, CritereDeRecherche) {
  struct Cas {
    const char* message;
    std::optional<std::string> id;
  } cas[] = {
      {"Subject: a\r\nmessage-id:  <a@b> \r\n\r\ncorps\r\n", "<a@b>"},
      {"Message-ID: <premier@b>\r\nMessage-ID: <second@b>\r\n\r\n", "<premier@b>"},
      {"Subject: a\r\nMessage-ID:   \r\n\r\ncorps", std::nullopt},
      {"Subject: sans identifiant\r\n\r\nMessage-ID: <dans-le-corps@b>\r\n", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& k : cas) {
    auto c = critere_du_message(k.message);
    EXPECT_EQ(c.message_id, k.id) << k.message;
    EXPECT_EQ(c.taille, std::string_view(k.message).size());
  }
}

// The count in the target selects the folder, then searches it, from every
// state a session can be in: a folder just selected, brought up to date by the
// reserve's NOOP check or by an APPEND that the server answered with its new
// size is selected again all the same.
TEST(Transfert, RechercheDansLaCible) {
  const auto inbox = imap::Commande("SELECT").nom_dossier("INBOX");
  const auto depot_annonce = imap::Commande("APPEND").nom_dossier("INBOX").atome("(\\Seen)").litteral("x\r\n");
  // LARGER and SMALLER are both strict, so 119 and 121 leave exactly 120 bytes.
  const std::string recherche_taille = "UID SEARCH LARGER 119 SMALLER 121";
  // The identifier wins over the size when both are known, as in the first case. With a size of 0
  // the lower bound stays at 0, since 0 - 1 would wrap around in an unsigned type.
  struct Cas {
    const char* quoi;
    std::vector<imap::Commande> avant;  // sent first, on the same session
    Critere critere;
    std::string recherche;  // what follows the SELECT
  } cas[] = {
      {"rien d’ouvert", {}, {.message_id = "<a\"b@c>", .taille = 10}, "UID SEARCH HEADER Message-ID \"<a\\\"b@c>\""},
      {"juste ouvert", {inbox}, {.taille = 0}, "UID SEARCH LARGER 0 SMALLER 1"},
      {"NOOP de la réserve", {inbox, imap::Commande("NOOP")}, {.taille = 120}, recherche_taille},
      {"après un dépôt annoncé", {inbox, depot_annonce}, {.taille = 120}, recherche_taille},
      {"après une recherche", {inbox, imap::Commande("UID SEARCH ALL")}, {.taille = 120}, recherche_taille},
      {"ouvert en lecture seule", {imap::Commande("EXAMINE").nom_dossier("INBOX"), imap::Commande("NOOP")},
       {.taille = 120}, recherche_taille},
  };
  for (const auto& k : cas) {
    // The search always finds two messages, 4 and 9, which is the count expected below. The APPEND
    // answer announces a new folder size before its OK, which is what the case with an announced
    // deposit needs.
    FauxServeur f("* OK\r\n", [](const std::string& c) -> std::string {
      if (c.starts_with("UID SEARCH")) return "* SEARCH 4 9\r\n{t} OK fini\r\n";
      if (c.starts_with("APPEND")) return "* 3 EXISTS\r\n{t} OK rangé\r\n";
      return "{t} OK fait\r\n";
    });
    auto s = f.session();
    ASSERT_TRUE(s->accueil());
    for (const auto& c : k.avant) ASSERT_TRUE(s->executer(c)) << k.quoi;
    EXPECT_EQ(verifier_destination(*s, "INBOX", k.critere), 2u) << k.quoi;
    auto c = f.commandes();
    // The log also holds the preparatory commands. They are removed so that only what the count
    // itself sent is compared.
    c.erase(c.begin(), c.begin() + static_cast<std::ptrdiff_t>(k.avant.size()));
    // SELECT is expected even after an EXAMINE or a fresh SELECT of the same folder: the open
    // folder is never taken as up to date.
    EXPECT_EQ(c, (std::vector<std::string>{"SELECT \"INBOX\"", k.recherche})) << k.quoi;
  }
}

// A whole move of two messages between two scripted boxes, each on one pooled
// session, whose target shows a stored message in the open folder at once
// (EXISTS in the APPEND's answer), only at the next NOOP, or only to a new
// SELECT: each arrival is confirmed and each original moved, with every step
// sent on each message: the source selected for the read and again for the
// move, which asks CAPABILITY; the target selected before each count.
TEST(Transfert, ChaqueMessageSuitToutesSesEtapes) {
  enum class Montre { AuDepot, AuNoop, ALOuverture };
  for (auto montre : {Montre::AuDepot, Montre::AuNoop, Montre::ALOuverture}) {
    // A deposited message waits in the second list until the chosen moment of the target makes it
    // visible. Searches look only at the first list.
    std::vector<std::string> visibles, en_attente;  // Message-IDs of the target's INBOX
    auto rendre_visibles = [&] {
      visibles.insert(visibles.end(), en_attente.begin(), en_attente.end());
      en_attente.clear();
    };
    FauxServeur cible("* OK\r\n", [&](const std::string& c) -> std::string {
      if (c.starts_with("SELECT")) {
        rendre_visibles();
        // Doubled braces come out of the formatting as single ones, which leaves {t} for the
        // server to replace.
        return fmt::format("* {} EXISTS\r\n{{t}} OK [READ-WRITE] ouvert\r\n", visibles.size());
      }
      if (c == "NOOP" && montre != Montre::ALOuverture) rendre_visibles();
      if (c.starts_with("APPEND")) {
        // 12 is the length of "Message-ID: ", so the text kept runs from the opening bracket to
        // the end of the line, for instance <m3@essai>.
        auto debut = c.find("Message-ID: ") + 12;
        en_attente.push_back(c.substr(debut, c.find("\r\n", debut) - debut));
        if (montre != Montre::AuDepot) return "{t} OK [APPENDUID 1 9] rangé\r\n";
        rendre_visibles();
        return fmt::format("* {} EXISTS\r\n{{t}} OK [APPENDUID 1 9] rangé\r\n", visibles.size());
      }
      // Answers with the position of each visible message whose quoted identifier ends the
      // command. With no match, the bare SEARCH line means a count of zero, as expected before the
      // deposit.
      if (c.starts_with("UID SEARCH HEADER Message-ID ")) {
        std::string r = "* SEARCH";
        for (std::size_t i = 0; i < visibles.size(); ++i)
          if (c.ends_with("\"" + visibles[i] + "\"")) r += fmt::format(" {}", i + 1);
        return r + "\r\n{t} OK fini\r\n";
      }
      return essais::tout_va_bien(c);
    });
    FauxServeur source("* OK\r\n", [](const std::string& c) -> std::string {
      if (c.starts_with("UID FETCH ")) {
        // The uid starts after the 10 characters of "UID FETCH " and stops at the next space, so
        // each original gets a body and an identifier made from its own number.
        auto uid = c.substr(10, c.find(' ', 10) - 10);
        auto m = fmt::format("Message-ID: <m{}@essai>\r\nSubject: {}\r\n\r\ncorps\r\n", uid, uid);
        // The three braces on each side produce a literal length in single braces. For uid 3 the
        // message takes 45 bytes, so {45} is sent. The length must match the bytes that follow, or
        // the client would read the rest of the answer at the wrong place.
        return fmt::format("* 1 FETCH (UID {} FLAGS (\\Seen) INTERNALDATE \"05-Mar-2024 10:00:00 +0100\" "
                           "BODY[] {{{}}}\r\n{})\r\n{{t}} OK lu\r\n", uid, m.size(), m);
      }
      if (c == "CAPABILITY") return "* CAPABILITY IMAP4rev1 MOVE UIDPLUS\r\n{t} OK\r\n";
      return essais::tout_va_bien(c);
    });
    DependancesReserve d;
    d.mot_de_passe = [](std::string_view) -> std::expected<MotDePasseImap, std::string> {
      return MotDePasseImap{"pw", false};
    };
    d.connecter = [&](std::string_view u, std::string_view, bool) -> ResultatSession {
      // Both servers are used by reference: bob@x gets the target, and the other user the source.
      auto s = (u == "bob@x" ? cible : source).session();
      if (!s->accueil()) return std::unexpected(std::string("reseau: accueil"));
      return s;
    };
    d.oublier_refus = [](const std::optional<std::string>&) {};
    // Sessions kept from earlier work would bypass the connection callback below and speak to
    // another server, so the reserve is emptied first.
    reserve().oublier_sessions(std::nullopt);
    reserve().changer_dependances(std::move(d));
    auto r = corps_transferer({"alice@x", "INBOX", {3, 5}, "bob@x", "INBOX", false, "Trash"});
    const int quoi = static_cast<int>(montre);
    ASSERT_TRUE(r) << quoi << " " << r.error();
    EXPECT_EQ(r->transferes, 2u) << quoi;
    EXPECT_EQ(r->originaux_gardes, 0u) << quoi;
    EXPECT_EQ(visibles, (std::vector<std::string>{"<m3@essai>", "<m5@essai>"})) << quoi;
    // The APPEND's literal left out.
    auto c = cible.commandes();
    for (auto& l : c)
      if (l.starts_with("APPEND ")) l = l.substr(0, l.find('\x01'));
    const std::string depot = "APPEND \"INBOX\" (\\Seen) \"05-Mar-2024 10:00:00 +0100\" ";
    // The same exchange is expected in all three modes. Each message is counted before and after
    // its deposit, on one session, and the NOOP comes from taking the session again for the second
    // message. The first count, made before the APPEND, is what tells a new arrival from a copy
    // already there.
    EXPECT_EQ(c, (std::vector<std::string>{
                     "SELECT \"INBOX\"", "UID SEARCH HEADER Message-ID \"<m3@essai>\"", depot, "SELECT \"INBOX\"",
                     "UID SEARCH HEADER Message-ID \"<m3@essai>\"", "NOOP", "SELECT \"INBOX\"",
                     "UID SEARCH HEADER Message-ID \"<m5@essai>\"", depot, "SELECT \"INBOX\"",
                     "UID SEARCH HEADER Message-ID \"<m5@essai>\""}))
        << quoi;
    // BODY.PEEK reads the message without setting \Seen on the original, so the reading does not
    // change the flags to be copied.
    const std::string lecture = " (UID FLAGS INTERNALDATE BODY.PEEK[])";
    // Message 3 is moved to Trash before message 5 is read, so an interruption between the two
    // leaves the second untouched at the source.
    EXPECT_EQ(source.commandes(),
              (std::vector<std::string>{"SELECT \"INBOX\"", "UID FETCH 3" + lecture, "NOOP", "SELECT \"INBOX\"",
                                        "CAPABILITY", "UID MOVE 3 \"Trash\"", "NOOP", "SELECT \"INBOX\"",
                                        "UID FETCH 5" + lecture, "NOOP", "SELECT \"INBOX\"", "CAPABILITY",
                                        "UID MOVE 5 \"Trash\""}))
        << quoi;
    // The two servers and the lists live for one pass only. The pooled sessions and the callbacks
    // that refer to them have to go before the pass ends.
    reserve().oublier_sessions(std::nullopt);
    reserve().changer_dependances({});
  }
}

// With nothing arrived, the error passes through unchanged. Otherwise its code stays in front, and
// the progress sentence goes between the code and the original text, in the singular for 1
// message. An error without a code gets protocole.
TEST(Transfert, ErreurApresProgres) {
  const std::string refus = "protocole: Le serveur de messagerie a refusé la demande : plein";
  struct Cas {
    std::string erreur;
    std::size_t arrives;
    std::string attendu;
  } cas[] = {
      {refus, 0, refus},
      {refus, 1,
       "protocole: 1 message sur 5 est arrivé ; les autres sont restés à leur place. Le serveur de messagerie a refusé "
       "la demande : plein"},
      {"reseau: La connexion au serveur de messagerie a été perdue.", 2,
       "reseau: 2 messages sur 5 sont arrivés ; les autres sont restés à leur place. La connexion au serveur de "
       "messagerie a été perdue."},
      {"sans code", 3, "protocole: 3 messages sur 5 sont arrivés ; les autres sont restés à leur place. sans code"},
  };
  for (const auto& k : cas) EXPECT_EQ(erreur_apres_progres(k.erreur, k.arrives, 5), k.attendu) << k.erreur;
}

// ------------------------------------------------------------------ drafts

TEST(Brouillon, RetraitSelonLesCapacites) {
  // Only an announced UIDPLUS allows the removal to be completed. A server that refuses
  // CAPABILITY, with BAD or NO, is treated like one that lacks it, and this is not reported as an
  // error.
  struct Cas {
    const char* capacites;  // the answer to CAPABILITY
    Retrait attendu;
  } cas[] = {
      {"* CAPABILITY IMAP4rev1 UIDPLUS\r\n{t} OK fini\r\n", Retrait::Retire},
      {"* CAPABILITY IMAP4rev1\r\n{t} OK fini\r\n", Retrait::MarqueSeulement},
      {"{t} BAD inconnu\r\n", Retrait::MarqueSeulement},
      {"{t} NO pas maintenant\r\n", Retrait::MarqueSeulement},
  };
  for (const auto& k : cas) {
    FauxServeur f("* OK\r\n", [&](const std::string& c) -> std::string {
      // The answer shows message 5 present and carrying \Draft.
      if (c.starts_with("UID FETCH")) return "* 2 FETCH (UID 5 FLAGS (\\Draft \\Seen))\r\n{t} OK fini\r\n";
      if (c.starts_with("CAPABILITY")) return k.capacites;
      return "{t} OK fait\r\n";
    });
    auto s = f.session();
    ASSERT_TRUE(s->accueil());
    auto r = retirer_brouillon(*s, "Drafts", 5);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(*r, k.attendu) << k.capacites;
    // The \Deleted mark is set in every case, whatever the capabilities.
    EXPECT_TRUE(f.a_recu("UID STORE 5 +FLAGS.SILENT (\\Deleted)"));
    EXPECT_EQ(f.a_recu("UID EXPUNGE 5"), k.attendu == Retrait::Retire) << k.capacites;
    // A plain EXPUNGE would erase every message marked \Deleted in the folder, not just this
    // draft, so it must not serve as a fallback when UID EXPUNGE is unavailable.
    EXPECT_FALSE(f.a_recu("EXPUNGE"));
  }
}

}  // namespace
}  // namespace velto::mail
