/*
 * Checks the JSON form of mail folders, addresses and headers in both directions. Writing is
 * compared as exact text, then reading is tested on round trips, on records with missing or
 * unknown members and on malformed input. A header can be read either from a parsed value or
 * straight from its text, and the last test holds the two readers to the same result on a long
 * list of texts, errors included.
 */
#include "mail/enregistrements_mail.hpp"

#include <gtest/gtest.h>

namespace velto::mail {
namespace {

// A header with values far from the defaults: the largest 32-bit uid, accents, quotes, addresses
// with and without a name. The members cc, bcc, inReplyTo, answered, draft, deleted and
// isReadReceipt keep their defaults.
MailHeaderDto entete_complet() {
  MailHeaderDto e;
  e.uid = 4294967295u;
  e.folder = "INBOX/Été";
  e.subject = "Réunion \"urgente\"";
  e.from = {{"a@x.fr", "Anne"}};
  e.to = {{"b@x.fr", std::nullopt}, {"c@x.fr", "Cé"}};
  e.replyTo = {{"r@x.fr", std::nullopt}};
  e.date = "2024-03-05T09:00:00Z";
  e.messageId = "<1@x>";
  e.references = {"<0@x>", "<00@x>"};
  e.size = 1234;
  e.seen = e.flagged = true;
  e.attachmentCount = 2;
  e.preview = "Bonjour…";
  e.previewIsHtml = true;
  e.readReceiptTo = {{"a@x.fr", std::nullopt}};
  e.returnPath = "<a@x.fr>";
  e.bulk = e.mdnSent = e.urgent = true;
  e.fraudAlert = {"lien"};
  return e;
}

// The comparison is on the text itself, so the order of the members, the escaping of backslashes
// and the null written for an absent optional value are all fixed by it. Reordering the members
// would fail here even if reading still worked.
TEST(EnregistrementsMail, FormeJsonExacte) {
  MailFolderDto d{"Archives/2024", "/", {"\\HasNoChildren", "\\Noselect"}, false, 0, 0};
  EXPECT_EQ(ecrire_json(json_dossier(d)),
            R"({"path":"Archives/2024","delimiter":"/","attributes":["\\HasNoChildren","\\Noselect"],"selectable":false,"total":0,"unseen":0})");
  MailHeaderDto e;
  e.from = {{"a@x", std::nullopt}};
  EXPECT_EQ(ecrire_json(json_entete(e)),
            R"({"uid":0,"folder":"","subject":"","from":[{"email":"a@x","name":null}],"to":[],"cc":[],"bcc":[],)"
            R"("replyTo":[],"date":"","messageId":null,"inReplyTo":null,"references":[],"size":0,"seen":false,)"
            R"("answered":false,"flagged":false,"draft":false,"deleted":false,"attachmentCount":0,"preview":"",)"
            R"("previewIsHtml":false,"readReceiptTo":[],"returnPath":null,"bulk":false,"isReadReceipt":false,)"
            R"("mdnSent":false,"fraudAlert":[],"urgent":false})");
}

TEST(EnregistrementsMail, AllerRetour) {
  auto e = entete_complet();
  auto lu = lire_entete_texte(ecrire_json(json_entete(e)));
  ASSERT_TRUE(lu) << lu.error();
  EXPECT_EQ(*lu, e);
  // A path with quotes and an absent delimiter check that escaping and null survive the round
  // trip.
  MailFolderDto d{"a \"b\"", std::nullopt, {}, true, 7, 3};
  EXPECT_EQ(*lire_dossier_texte(ecrire_json(json_dossier(d))), d);
}

// The erased members may be missing and then take an empty or false value, unlike those of the
// next test, whose absence is an error.
TEST(EnregistrementsMail, AnciensEnregistrementsLusAvecLeursValeursParDefaut) {
  // Written before the later members existed, in another member order, with a
  // member this version does not know.
  auto j = json_entete(entete_complet());
  for (const char* cle : {"readReceiptTo", "returnPath", "bulk", "isReadReceipt", "mdnSent", "fraudAlert", "urgent",
                          "messageId", "inReplyTo"})
    j.erase(cle);
  Json inverse = Json::object();
  // Json keeps the order of insertion, so filling a new object from the end really reverses the
  // members.
  for (auto it = j.rbegin(); it != j.rend(); ++it) inverse[it.key()] = it.value();
  inverse["inconnu"] = 1;
  auto lu = lire_entete(inverse);
  ASSERT_TRUE(lu) << lu.error();
  EXPECT_TRUE(lu->readReceiptTo.empty());
  EXPECT_TRUE(lu->fraudAlert.empty());
  EXPECT_FALSE(lu->returnPath || lu->messageId || lu->inReplyTo);
  EXPECT_FALSE(lu->bulk || lu->isReadReceipt || lu->mdnSent || lu->urgent);
  EXPECT_EQ(lu->subject, "Réunion \"urgente\"");

  auto d = lire_dossier_texte(R"({"path":"x","attributes":[],"selectable":true,"total":1,"unseen":0})");
  ASSERT_TRUE(d);
  EXPECT_FALSE(d->delimiter);
  auto a = lire_adresse_texte(R"({"email":"a@x"})");
  ASSERT_TRUE(a);
  EXPECT_FALSE(a->name);
}

// These members are required, and the error names the first one missing. Counts must be written as
// integers from 0 to 4294967295: 1.0 is refused although it is whole, and 4294967296 is one past
// the largest 32-bit value.
TEST(EnregistrementsMail, RefusDesEnregistrementsIncomplets) {
  for (const char* cle : {"preview", "references", "uid", "date", "seen"}) {
    auto j = json_entete(entete_complet());
    j.erase(cle);
    auto r = lire_entete(j);
    ASSERT_FALSE(r) << cle;
    EXPECT_EQ(r.error(), std::string("missing field `") + cle + "`");
  }
  EXPECT_FALSE(lire_dossier_texte(R"({"path":"x","attributes":[],"total":1,"unseen":0})"));
  EXPECT_FALSE(lire_adresse_texte(R"({"name":"Anne"})"));
  EXPECT_FALSE(lire_adresse_texte(R"({"email":"a","email":"b"})"));  // duplicate member
  EXPECT_FALSE(lire_dossier_texte(R"({"path":"x","attributes":[],"selectable":true,"total":1.0,"unseen":0})"));
  EXPECT_FALSE(lire_dossier_texte(R"({"path":"x","attributes":[],"selectable":true,"total":-1,"unseen":0})"));
  EXPECT_FALSE(lire_dossier_texte(R"({"path":"x","attributes":[],"selectable":true,"total":4294967296,"unseen":0})"));
  EXPECT_FALSE(lire_dossier_texte(R"([])"));
}

// The header read from its text as it comes gives what the reader of the
// parsed value gives: the same record, or the same refusal, the first member
// at fault in the members' order deciding, wherever it stands in the text.
TEST(EnregistrementsMail, LectureDuTexteCommeDeLaValeur) {
  const Json complet = json_entete(entete_complet());
  // Assigning to an existing key keeps its place, so only the value differs from the complete
  // header.
  auto avec = [&](std::initializer_list<std::pair<const char*, Json>> changes) {
    Json j = complet;
    for (const auto& [cle, valeur] : changes) j[cle] = valeur;
    return ecrire_json(j);
  };
  auto sans = [&](std::initializer_list<const char*> cles) {
    Json j = complet;
    for (const char* cle : cles) j.erase(cle);
    return ecrire_json(j);
  };
  Json inverse = Json::object();
  for (auto it = complet.rbegin(); it != complet.rend(); ++it) inverse[it.key()] = it.value();
  // The unknown member hides keys named like known ones, nested at several depths. A reader
  // working along the text must skip the whole value without taking an inner "email" for its own.
  inverse["inconnu"] = Json::parse(R"({"a":[{"email":1,"b":{"c":[]}}],"email":"x"})");
  // The same trap inside an address: the extra member "x" holds another "email", of the wrong
  // type, which must be ignored.
  const Json adresse_en_trop = Json::parse(R"([{"email":"a@x","name":null,"x":[{"y":{"email":2}}]}])");
  // The texts cover missing members, wrong types at each level, several faults at once, roots that
  // are not objects, and texts that are not valid JSON: trailing bytes, a byte order mark, bad
  // UTF-8, a lone surrogate, a cut. Duplicate keys appear at the root, in an address and inside an
  // unknown member.
  const std::string textes[] = {
      ecrire_json(complet),
      ecrire_json(inverse),
      avec({{"from", adresse_en_trop}}),
      sans({"readReceiptTo", "returnPath", "bulk", "fraudAlert", "messageId"}),
      sans({"uid"}),
      sans({"cc"}),
      sans({"previewIsHtml"}),
      avec({{"uid", "1"}}),
      avec({{"uid", -1}}),
      avec({{"uid", 1.5}}),
      avec({{"uid", 4294967296}}),
      avec({{"uid", Json::object()}}),
      avec({{"folder", 3}}),
      avec({{"folder", nullptr}}),
      avec({{"folder", Json::array()}}),
      avec({{"messageId", 5}}),
      avec({{"messageId", nullptr}}),
      avec({{"inReplyTo", Json::array({"x"})}}),
      avec({{"seen", "true"}}),
      avec({{"urgent", nullptr}}),
      avec({{"references", "x"}}),
      avec({{"references", Json::array({"a", 1})}}),
      avec({{"references", Json::array({Json::object(), "b"})}}),
      avec({{"fraudAlert", Json::object()}}),
      avec({{"to", Json::object()}}),
      avec({{"to", "x"}}),
      avec({{"to", Json::array({1})}}),
      avec({{"to", Json::array({Json::array()})}}),
      avec({{"to", Json::parse(R"([{"name":"A"}])")}}),
      avec({{"to", Json::parse(R"([{"email":3}])")}}),
      avec({{"to", Json::parse(R"([{"email":{"a":1}}])")}}),
      avec({{"to", Json::parse(R"([{"email":"a","name":4}])")}}),
      avec({{"to", Json::parse(R"([{"email":"a","name":[]}])")}}),
      avec({{"to", Json::parse(R"([{"email":"a"},{"name":"B"},{"email":2}])")}}),
      avec({{"urgent", 1}, {"uid", "1"}}),
      avec({{"attachmentCount", -2}, {"from", Json::array({1})}}),
      sans({"date"}) + "",
      "[]",
      "\"texte\"",
      "42",
      "null",
      ecrire_json(complet) + "x",
      ecrire_json(complet) + std::string(1, '\0'),
      "\xEF\xBB\xBF" + ecrire_json(complet),
      R"({"uid":1,"uid":2})",
      R"({"to":[{"email":"a","email":"b"}]})",
      R"({"inconnu":{"a":1,"a":2}})",
      "{\"subject\":\"\xC3\x28\"}",
      R"({"subject":"\ud800"})",
      ecrire_json(complet).substr(0, 100),
  };
  for (const auto& t : textes) {
    auto j = lire_json(t);
    // The expected outcome is computed and not written down: parse, then read the value, or keep
    // the parser's error. Comparing the two results covers the error text as well as the record,
    // so a change to one reader's messages must be made in the other too.
    auto attendu = j ? lire_entete(*j) : std::unexpected(j.error());
    EXPECT_EQ(lire_entete_texte(t), attendu) << t;
  }
  // A fault later in the text, in an earlier member, decides.
  Json j = complet;
  j.erase("date");
  j["uid"] = "1";
  // Two faults compete here: uid has the wrong type and date is missing. As uid comes first among
  // the members, its error, starting with the 7 characters shown, must win over "missing field
  // `date`".
  EXPECT_EQ(lire_entete_texte(ecrire_json(j)).error().substr(0, 7), "champ `");
}

}  // namespace
}  // namespace velto::mail
