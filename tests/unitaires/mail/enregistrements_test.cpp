#include "mail/enregistrements_mail.hpp"

#include <gtest/gtest.h>

namespace velto::mail {
namespace {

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
  MailFolderDto d{"a \"b\"", std::nullopt, {}, true, 7, 3};
  EXPECT_EQ(*lire_dossier_texte(ecrire_json(json_dossier(d))), d);
}

TEST(EnregistrementsMail, AnciensEnregistrementsLusAvecLeursValeursParDefaut) {
  // Written before the later members existed, in another member order, with a
  // member this version does not know.
  auto j = json_entete(entete_complet());
  for (const char* cle : {"readReceiptTo", "returnPath", "bulk", "isReadReceipt", "mdnSent", "fraudAlert", "urgent",
                          "messageId", "inReplyTo"})
    j.erase(cle);
  Json inverse = Json::object();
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

}  // namespace
}  // namespace velto::mail
