// Changing mail on a real Dovecot: flags, moves, transfers from alice to bob,
// draft deletion, on the variants that tests/integration/changements_dovecot.sh
// starts (every capability, MOVE or UIDPLUS hidden, a quota on bob).
#include "aide/aide_repartiteur.hpp"
#include "aide/mail/aide_dovecot.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <regex>
#include <sstream>

#include "mail/crochets_copie.hpp"
#include "comptes/boites.hpp"
#include "comptes/credentials.hpp"
#include "comptes/credentials_trousseau.hpp"
#include "mail/commandes_mail.hpp"
#include "socle/commandes.hpp"

namespace velto::mail {
namespace {

using velto::essais::alice;
using velto::essais::bob;

// One message as doveadm fetch lists it: field name → value.
using Champs = std::map<std::string, std::string>;

// The folders these cases name are filled before the tests start, and their UIDs are written into
// the cases. Most cases change their folder for good, so each relies on the seeded content and
// cannot simply be repeated on the same server.
class ChangementsDovecot : public ::testing::Test, protected velto::essais::Dovecot {
 protected:
  static void SetUpTestSuite() {
    if (!conf().empty()) {
      ASSERT_TRUE(velto::essais::comptes_alice_et_bob());
    }
  }
  void SetUp() override {
    if (conf().empty()) GTEST_SKIP() << "needs VELTO_DOVECOT_CONF (tests/integration/changements_dovecot.sh)";
    socle::oublier_commandes_pour_essais();
    enregistrer_commandes_mail();
  }

  // Hides the helper of the same name, so the cases can call appeler without a using declaration
  // at the top.
  static socle::ReponseCommande appeler(const std::string& nom, Json charge) {
    return velto::essais::appeler(nom, std::move(charge));
  }
  static std::string json(const socle::ReponseCommande& r) {
    return r ? ecrire_json(std::get<Json>(*r)) : "erreur: " + r.error();
  }
  // The messages of a folder, each with the fields asked for.
  static std::vector<Champs> messages(const std::string& u, const std::string& dossier,
                                      const std::string& champs = "uid flags hdr.message-id date.received") {
    // doveadm prints one "name: value" line per field and a form feed alone on a line between
    // messages. Each form feed closes the current map; an empty folder gives an empty list.
    std::vector<Champs> r;
    std::istringstream in(doveadm("fetch -u " + u + " '" + champs + "' mailbox '" + dossier + "'"));
    Champs m;
    for (std::string ligne; std::getline(in, ligne);) {
      if (ligne == "\f") {
        r.push_back(std::move(m));
        m.clear();
        continue;
      }
      // Splits at the first ": " only, so a value may contain that pair itself. "uid: 3" gives uid
      // → "3", and a bare "flags:" gives an empty value. Other lines are ignored.
      auto p = ligne.find(": ");
      if (p != std::string::npos) m[ligne.substr(0, p)] = ligne.substr(p + 2);
      else if (ligne.ends_with(":")) m[ligne.substr(0, ligne.size() - 1)] = "";
    }
    // Keeps a last message that no form feed follows. When one did follow, m is empty and no
    // phantom message is added.
    if (!m.empty()) r.push_back(std::move(m));
    return r;
  }
  // Indexes by Message-ID because a message gets a new UID in its target folder. Messages without
  // one share the key "", and a repeated identifier keeps the last message, so the map can be
  // smaller than the folder.
  static std::map<std::string, Champs> par_id(const std::vector<Champs>& l) {
    std::map<std::string, Champs> r;
    for (const auto& m : l) r[m.count("hdr.message-id") ? m.at("hdr.message-id") : ""] = m;
    return r;
  }
  static std::size_t compte(const std::string& u, const std::string& dossier) { return messages(u, dossier, "uid").size(); }
  // "(absent)" tells a message that is gone from one that is there without flags, which gives an
  // empty string.
  static std::string drapeaux(const std::string& u, const std::string& dossier, std::uint32_t uid) {
    auto l = messages(u, dossier, "uid flags");
    for (const auto& m : l)
      if (m.at("uid") == std::to_string(uid)) return m.at("flags");
    return "(absent)";
  }

  // Declared before ecoute_, which holds a reference to it from its construction on.
  std::vector<std::string> notes_;
  velto::essais::EcouteChangements ecoute_{notes_};
};

// The variants: same cases, another server.
class ChangementsSansMove : public ChangementsDovecot {};
// Without either capability there is no way to remove chosen messages alone, so a move is expected
// to stop after the copy.
class ChangementsSansMoveNiUidplus : public ChangementsDovecot {};
// A transfer can still empty its source folder here, but a draft cannot be removed on its own.
class ChangementsSansUidplus : public ChangementsDovecot {};
class ChangementsQuota : public ChangementsDovecot {};

// ------------------------------------------------------------------ flags

TEST_F(ChangementsDovecot, MarquageDansLOrdreAvecRepetitions) {
  // The list is out of order and repeats 3 on purpose: it must reach the server as given, "3,1,3",
  // in one command and with one notification. Message 2 is not named and must keep its \Seen.
  auto r = appeler("mail_set_flags",
                   {{"username", alice}, {"folder", "Drapeaux"}, {"uids", {3, 1, 3}}, {"flag", "seen"}, {"value", false}});
  EXPECT_EQ(json(r), "null");
  EXPECT_EQ(notes_, std::vector<std::string>{alice});
  EXPECT_EQ(drapeaux(alice, "Drapeaux", 1).find("\\Seen"), std::string::npos);
  EXPECT_NE(drapeaux(alice, "Drapeaux", 2).find("\\Seen"), std::string::npos);
  EXPECT_EQ(drapeaux(alice, "Drapeaux", 3).find("\\Seen"), std::string::npos);
  EXPECT_NE(rawlog_complet().find(" UID STORE 3,1,3 -FLAGS.SILENT (\\Seen)\n"), std::string::npos);
}

TEST_F(ChangementsDovecot, VingtMilleUidsEnPlusieursLignes) {
  std::vector<std::uint32_t> uids;
  // Written out with commas, these UIDs take 108,893 characters: 88,894 digits and 19,999 commas.
  // That is what makes the command split into several lines.
  for (std::uint32_t i = 1; i <= 20000; ++i) uids.push_back(i);
  auto r = appeler("mail_set_flags",
                   {{"username", alice}, {"folder", "Gros"}, {"uids", uids}, {"flag", "seen"}, {"value", true}});
  EXPECT_EQ(json(r), "null");
  EXPECT_EQ(doveadm("search -u " + alice + " mailbox Gros unseen"), "");
  // Several lines, each within the bound, together the whole set in order.
  std::string ensemble;
  std::size_t lignes = 0;
  std::istringstream raw(rawlog_complet());
  // Plain string work: a recursive regex overflows the stack on lines this long.
  const std::string debut = " UID STORE ", fin = " +FLAGS.SILENT (\\Seen)";
  for (std::string l; std::getline(raw, l);) {
    auto d = l.find(debut);
    // Keeps a line only if its first space is the one before UID, that is, when nothing but the
    // command tag precedes it, and if it ends with the expected flags.
    if (d == std::string::npos || d == 0 || l.find(' ') != d || !l.ends_with(fin)) continue;
    // What is left between the two fixed texts. For "a7 UID STORE 1,2 +FLAGS.SILENT (\Seen)", 38
    // characters long, 38 - 22 - 2 - 11 leaves 3, giving "1,2".
    auto uids_ligne = l.substr(d + debut.size(), l.size() - fin.size() - d - debut.size());
    if (uids_ligne.empty() || uids_ligne.find_first_not_of("0123456789,") != std::string::npos) continue;
    EXPECT_LE(l.size(), imap::borne_ligne);
    // Puts back the comma lost at each cut, except before the first line, and counts the lines.
    // Equality with the full list below then shows that no UID was lost, repeated, reordered or
    // cut in two.
    ensemble += (lignes++ ? "," : "") + uids_ligne;
  }
  EXPECT_GT(lignes, 1u);
  EXPECT_EQ(ensemble, imap::ensemble_uids(uids));
}

// ------------------------------------------------------------------ move

// Each move is one command, after the folder's SELECT and a CAPABILITY, also
// on the session the previous move gave back.
TEST_F(ChangementsDovecot, DeplacementEnUneCommande) {
  (void)commandes_par_session();
  // Returns the reply as text; the list is taken by value so that it can be moved into the
  // request.
  auto deplacer = [&](Json uids) {
    return json(appeler("mail_move", {{"username", alice}, {"folder", "Deplacer"}, {"uids", std::move(uids)},
                                      {"target", "Archives"}}));
  };
  EXPECT_EQ(deplacer({1, 2}), "null");
  EXPECT_EQ(compte(alice, "Deplacer"), 1u);
  EXPECT_EQ(compte(alice, "Archives"), 2u);
  EXPECT_EQ(deplacer({3}), "null");
  EXPECT_EQ(compte(alice, "Deplacer"), 0u);
  EXPECT_EQ(compte(alice, "Archives"), 3u);
  EXPECT_EQ(notes_, (std::vector<std::string>{alice, alice}));
  // The failed move that follows must add no notification, which is simpler to check from an empty
  // list.
  notes_.clear();
  auto absent = appeler("mail_move", {{"username", alice}, {"folder", "Nulle-part"}, {"uids", {1}}, {"target", "Archives"}});
  ASSERT_FALSE(absent);
  EXPECT_TRUE(absent.error().starts_with("dossier_introuvable: Le dossier « Nulle-part » n’existe pas sur le serveur. "))
      << absent.error();
  EXPECT_TRUE(notes_.empty());
  // One inner list per session: all three moves shared one. The folder is selected anew after each
  // NOOP, and for the missing folder the work stops at the refused SELECT, before CAPABILITY.
  EXPECT_EQ(commandes_par_session(),
            (std::vector<std::vector<std::string>>{{"SELECT \"Deplacer\"", "CAPABILITY", "UID MOVE 1,2 \"Archives\"",
                                                    "NOOP", "SELECT \"Deplacer\"", "CAPABILITY",
                                                    "UID MOVE 3 \"Archives\"", "NOOP", "SELECT \"Nulle-part\""}}));
}

TEST_F(ChangementsSansMove, CopieMarquageEtRetraitDeCesUidsSeulement) {
  // Uid 3 of the folder was flagged \Deleted beforehand: it must survive.
  EXPECT_EQ(json(appeler("mail_move", {{"username", alice}, {"folder", "Deplacer"}, {"uids", {1, 2}}, {"target", "Archives"}})),
            "null");
  EXPECT_EQ(compte(alice, "Archives"), 2u);
  // One message stays out of three: uid 3, which the next line checks still has its \Deleted.
  EXPECT_EQ(messages(alice, "Deplacer", "uid").size(), 1u);
  EXPECT_NE(drapeaux(alice, "Deplacer", 3).find("\\Deleted"), std::string::npos);
  auto raw = rawlog_complet();
  // The replacement for MOVE is COPY, then \Deleted, then UID EXPUNGE, each with the same list.
  // The copy has to succeed first, since the last step destroys the originals.
  EXPECT_EQ(raw.find("UID MOVE"), std::string::npos);
  EXPECT_NE(raw.find(" UID COPY 1,2 \"Archives\"\n"), std::string::npos) << raw;
  EXPECT_NE(raw.find(" UID STORE 1,2 +FLAGS.SILENT (\\Deleted)\n"), std::string::npos);
  EXPECT_NE(raw.find(" UID EXPUNGE 1,2\n"), std::string::npos);
  // Looks for a tag followed directly by EXPUNGE and the end of the line. That form removes every
  // \Deleted message of the folder, uid 3 included; "UID EXPUNGE 1,2" does not match.
  EXPECT_FALSE(std::regex_search(raw, std::regex("^[^ ]+ EXPUNGE$", std::regex::multiline)));
}

// A half-done move is reported as an error: the two copies stay in Archives, all three originals
// stay in Deplacer, and no change is announced.
TEST_F(ChangementsSansMoveNiUidplus, CopieSansRetraitEtSansExpunge) {
  auto r = appeler("mail_move", {{"username", alice}, {"folder", "Deplacer"}, {"uids", {1, 2}}, {"target", "Archives"}});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(),
            "protocole: Les messages ont été copiés mais votre serveur ne permet pas de retirer seulement ceux-là de "
            "leur dossier d’origine.");
  EXPECT_TRUE(notes_.empty());
  EXPECT_EQ(compte(alice, "Archives"), 2u);
  EXPECT_EQ(compte(alice, "Deplacer"), 3u);
  EXPECT_EQ(rawlog_complet().find("EXPUNGE"), std::string::npos);
}

// ------------------------------------------------------------------ transfer

// Flags and dates kept, originals in the trash, and every step of each message
// sent: the source selected for the read and again for the move, which asks
// CAPABILITY; the target selected before each count, before and after the APPEND.
TEST_F(ChangementsDovecot, TransfertGardeDrapeauxEtDatesOriginauxALaCorbeille) {
  (void)commandes_par_session();
  // Read before the transfer, because the originals leave this folder and their dates could no
  // longer be compared.
  auto source = par_id(messages(alice, "Transfert"));
  auto r = appeler("mail_transfer", {{"username", alice}, {"folder", "Transfert"}, {"uids", {1, 2, 3}},
                                     {"targetUsername", bob}, {"target", "INBOX"}, {"copy", false}, {"trash", "Trash"}});
  EXPECT_EQ(json(r), R"({"transferes":3,"originauxGardes":0})");
  // One notification per account for the whole batch, the source account first, and not one per
  // message.
  EXPECT_EQ(notes_, (std::vector<std::string>{alice, bob}));
  auto copies = par_id(messages(bob, "INBOX"));
  ASSERT_EQ(source.size(), 3u);
  // Seeded flags: 1 \Seen $MDNSent, 2 \Answered \Flagged, 3 \Deleted (and all \Recent when read).
  std::map<std::string, std::string> attendus{{"<transfert-1@essai>", "\\Seen $MDNSent"},
                                              {"<transfert-2@essai>", "\\Answered \\Flagged"},
                                              {"<transfert-3@essai>", ""}};
  for (const auto& [id, m] : source) {
    ASSERT_TRUE(copies.contains(id)) << id;
    std::string f = copies[id]["flags"];
    // The server adds \Recent by itself, so it is removed with the space before it: "\Seen \Recent
    // $MDNSent" becomes "\Seen $MDNSent", and a lone "\Recent" becomes empty.
    f = std::regex_replace(f, std::regex(" ?\\\\Recent"), "");
    EXPECT_EQ(f, attendus[id]) << id;
    EXPECT_EQ(copies[id]["date.received"], m.at("date.received")) << id;
  }
  auto corbeille = par_id(messages(alice, "Trash"));
  for (const auto& [id, m] : source) EXPECT_TRUE(corbeille.contains(id)) << id;
  EXPECT_EQ(compte(alice, "Transfert"), 0u);
  // In IMAP \Recent belongs to the server and a client may not set it, so no flag list sent may
  // carry it over from the message read.
  EXPECT_EQ(rawlog_complet().find("\\Recent)"), std::string::npos);

  // The expected commands, one list per account: lues for alice's session, rangees for bob's. Each
  // session is used for all three messages, with a NOOP before it is taken up again, which makes
  // 20 commands for alice and 17 for bob.
  std::vector<std::string> lues, rangees;
  for (int i = 1; i <= 3; ++i) {
    const auto uid = std::to_string(i);
    const auto recherche = "UID SEARCH HEADER Message-ID \"<transfert-" + uid + "@essai>\"";
    if (i > 1) {
      lues.push_back("NOOP");
      rangees.push_back("NOOP");
    }
    lues.insert(lues.end(), {"SELECT \"Transfert\"", "UID FETCH " + uid + " (UID FLAGS INTERNALDATE BODY.PEEK[])", "NOOP",
                             "SELECT \"Transfert\"", "CAPABILITY", "UID MOVE " + uid + " \"Trash\""});
    rangees.insert(rangees.end(), {"SELECT \"INBOX\"", recherche, "APPEND \"INBOX\"", "SELECT \"INBOX\"", recherche});
  }
  auto sessions = commandes_par_session();
  for (auto& session : sessions)
    for (auto& c : session)
      if (c.starts_with("APPEND ")) c = c.substr(0, c.find(" ("));  // without its flags, date and literal
  std::sort(sessions.begin(), sessions.end());  // alice's read ("SELECT \"T…") after bob's
  EXPECT_EQ(sessions, (std::vector<std::vector<std::string>>{rangees, lues}));
}

TEST_F(ChangementsDovecot, IssuesDuTransfert) {
  struct Cas {
    const char* dossier;
    bool copie;
    Json corbeille;
    const char* reponse;
    std::size_t restent;     // originals (uids 1 to 3) left in the source folder
    bool marques_supprimes;  // and flagged \Deleted there
  } cas[] = {
      {"SansCorbeille", false, nullptr, R"({"transferes":3,"originauxGardes":3})", 3, false},
      {"CorbeilleVide", false, "", R"({"transferes":3,"originauxGardes":3})", 3, false},
      {"Copie", true, "Trash", R"({"transferes":3,"originauxGardes":0})", 3, false},
      {"Trash", false, "Trash", R"({"transferes":3,"originauxGardes":0})", 3, true},
  };
  for (const auto& k : cas) {
    Json charge{{"username", alice}, {"folder", k.dossier}, {"uids", {1, 2, 3}}, {"targetUsername", bob},
                {"target", "INBOX"}, {"copy", k.copie}};
    // Leaves the key out altogether for the null case, while "" is sent as an empty string. Both
    // must keep the originals and count them in originauxGardes.
    if (!k.corbeille.is_null()) charge["trash"] = k.corbeille;
    EXPECT_EQ(json(appeler("mail_transfer", charge)), k.reponse) << k.dossier;
    auto restent = messages(alice, k.dossier, "uid flags");
    // Trash also receives messages from other transfers, under higher UIDs. Only the seeded 1 to 3
    // are the originals of this case.
    std::erase_if(restent, [](const Champs& m) { return std::stoul(m.at("uid")) > 3; });
    EXPECT_EQ(restent.size(), k.restent) << k.dossier;
    for (const auto& m : restent)
      EXPECT_EQ(m.at("flags").find("\\Deleted") != std::string::npos, k.marques_supprimes) << k.dossier << m.at("uid");
  }
  // Four folders of three messages each: all 12 copies must have arrived, whatever became of the
  // originals.
  auto copies = par_id(messages(bob, "INBOX"));
  for (std::string d : {"sanscorbeille", "corbeillevide", "copie", "trash"})
    for (int i = 1; i <= 3; ++i) EXPECT_TRUE(copies.contains("<" + d + "-" + std::to_string(i) + "@essai>")) << d << i;
}

TEST_F(ChangementsSansUidplus, SansMessageIdLOriginalResteEnPlace) {
  // The two folders differ by the Message-ID. Arrival is checked by counting that identifier in
  // the target, so without it, and without UIDPLUS, the original is kept: the message counts as
  // transferred and also as kept.
  for (const char* d : {"SansId", "AvecId"}) {
    auto r = appeler("mail_transfer", {{"username", alice}, {"folder", d}, {"uids", {1}}, {"targetUsername", bob},
                                       {"target", "INBOX"}, {"copy", false}, {"trash", "Trash"}});
    EXPECT_EQ(json(r), std::string(d) == "SansId" ? R"({"transferes":1,"originauxGardes":1})"
                                                  : R"({"transferes":1,"originauxGardes":0})");
  }
  EXPECT_EQ(compte(alice, "SansId"), 1u);
  EXPECT_EQ(compte(alice, "AvecId"), 0u);
  EXPECT_TRUE(par_id(messages(alice, "Trash")).contains("<avecid-1@essai>"));
  // Both copies did arrive, so keeping the original in SansId is caution and not a failed deposit.
  EXPECT_EQ(compte(bob, "INBOX"), 2u);
  // The copy without an identifier has to be found by its subject.
  EXPECT_NE(doveadm("search -u " + bob + " mailbox INBOX header subject 'Sans identifiant'"), "");
}

TEST_F(ChangementsQuota, RefusAuTroisiemePuisAuDeuxiemeDepot) {
  // Bob's quota of 2 messages refuses the third; once one of them is gone, the second.
  struct Cas {
    const char* dossier;
    const char* debut;
    std::size_t restent;
  } cas[] = {
      {"Quota", "protocole: 2 messages sur 5 sont arrivés ; les autres sont restés à leur place. Le serveur de "
                "messagerie a refusé la demande : ",
       3},
      {"Quota2", "protocole: 1 message sur 5 est arrivé ; les autres sont restés à leur place. Le serveur de "
                 "messagerie a refusé la demande : ",
       4},
  };
  // The order of the cases matters: Quota fills bob's two places and Quota2 needs them filled. Of
  // five messages, 2 arrive and 3 remain; then 1 place is freed, 1 arrives and 4 remain.
  for (const auto& k : cas) {
    if (std::string(k.dossier) == "Quota2") doveadm("expunge -u " + bob + " mailbox INBOX uid 1");
    notes_.clear();
    auto r = appeler("mail_transfer", {{"username", alice}, {"folder", k.dossier}, {"uids", {1, 2, 3, 4, 5}},
                                       {"targetUsername", bob}, {"target", "INBOX"}, {"copy", false}, {"trash", "Trash"}});
    ASSERT_FALSE(r) << k.dossier;
    EXPECT_TRUE(r.error().starts_with(k.debut)) << r.error();
    // Both accounts are notified in spite of the error, since some messages did move.
    EXPECT_EQ(notes_, (std::vector<std::string>{alice, bob}));
    auto restent = messages(alice, k.dossier, "uid flags");
    ASSERT_EQ(restent.size(), k.restent) << k.dossier;
    // A message that was not transferred must not be left half removed, with \Deleted set.
    for (const auto& m : restent) EXPECT_EQ(m.at("flags").find("\\Deleted"), std::string::npos) << m.at("uid");
    // The last message is still in place after the refusal. The ASSERT on the size keeps back()
    // from being called on an empty list.
    EXPECT_EQ(restent.back().at("uid"), "5");
  }
}

// ------------------------------------------------------------------ drafts

TEST_F(ChangementsDovecot, SuppressionDeBrouillon) {
  // Drafts: 1 and 3 are drafts, 2 is not, 4 is not and already flagged \Deleted.
  auto suppr = [&](std::uint32_t uid) {
    return appeler("mail_delete_draft", {{"username", alice}, {"folder", "Drafts"}, {"uid", uid}});
  };
  // The refusal must come before any change: no \Deleted on the message and no notification.
  auto pas_brouillon = suppr(2);
  ASSERT_FALSE(pas_brouillon);
  EXPECT_EQ(pas_brouillon.error(), "requete_invalide: Ce message n’est pas un brouillon : il reste où il est.");
  EXPECT_EQ(drapeaux(alice, "Drafts", 2).find("\\Deleted"), std::string::npos);
  EXPECT_TRUE(notes_.empty());
  // A draft that no longer exists counts as deleted, so asking again for one already gone is not
  // an error.
  EXPECT_EQ(json(suppr(99)), "null");
  EXPECT_EQ(json(suppr(1)), "null");
  EXPECT_EQ(drapeaux(alice, "Drafts", 1), "(absent)");
  EXPECT_NE(drapeaux(alice, "Drafts", 4), "(absent)");
  // Four messages less draft 1. Uid 4 was already \Deleted and would have gone too with an EXPUNGE
  // of the whole folder, which the two log checks below rule out.
  EXPECT_EQ(compte(alice, "Drafts"), 3u);
  auto raw = rawlog_complet();
  EXPECT_NE(raw.find(" UID EXPUNGE 1\n"), std::string::npos) << raw;
  EXPECT_FALSE(std::regex_search(raw, std::regex("^[^ ]+ EXPUNGE$", std::regex::multiline)));
}

// The \Deleted mark stays although the command fails, and since the folder has changed, alice is
// notified. No form of EXPUNGE may be sent, because without UIDPLUS it would also take other
// \Deleted messages.
TEST_F(ChangementsSansUidplus, BrouillonSeulementMarqueEstUnEchec) {
  auto r = appeler("mail_delete_draft", {{"username", alice}, {"folder", "Drafts"}, {"uid", 1}});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(),
            "protocole: Le brouillon a été marqué comme supprimé mais votre serveur ne permet pas de retirer seulement "
            "celui-là de son dossier.");
  EXPECT_EQ(notes_, std::vector<std::string>{alice});
  EXPECT_NE(drapeaux(alice, "Drafts", 1).find("\\Deleted"), std::string::npos);
  EXPECT_EQ(rawlog_complet().find("EXPUNGE"), std::string::npos);
}

}  // namespace
}  // namespace velto::mail
