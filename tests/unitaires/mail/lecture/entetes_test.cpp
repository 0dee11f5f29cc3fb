// Header analysis: identifiers, alert tokens, urgency, bulk mail, receipts.
#include <gtest/gtest.h>

#include "mail/lecture/lecture_entetes.hpp"

namespace velto::mail {
namespace {

ChampsEntetes champs(std::initializer_list<std::pair<const char*, const char*>> l) {
  ChampsEntetes c;
  for (auto [n, v] : l) c.push_back({n, v});
  return c;
}

TEST(LectureEntetes, Identifiants) {
  using V = std::vector<std::string>;
  EXPECT_EQ(lire_identifiants(std::nullopt), V{});
  EXPECT_EQ(lire_identifiants("   "), V{});
  EXPECT_EQ(lire_identifiants("<abc.1>"), V{"abc.1"});
  EXPECT_EQ(lire_identifiants(" <a@x>  <b@y>"), (V{"a@x", "b@y"}));
  // An empty pair of brackets is one empty identifier, not an empty list.
  EXPECT_EQ(lire_identifiants("<>"), V{""});
  // one unbracketed word anywhere: every word, brackets removed
  EXPECT_EQ(lire_identifiants("junk <a@x>"), (V{"junk", "a@x"}));
  // The unclosed bracket makes "<b@y" count as unbracketed, so the word rule applies to the whole
  // value.
  EXPECT_EQ(lire_identifiants("<a@x> <b@y"), (V{"a@x", "b@y"}));
}

TEST(LectureEntetes, JetonsAlerte) {
  using V = std::vector<std::string>;
  // Words are split at commas, spaces and tabs. The lower-case one is dropped, and PHISHING, given
  // twice, is kept once at its first place.
  EXPECT_EQ(jetons_alerte({"PHISHING, PHISHING lien_suspect\tURL_2"}), (V{"PHISHING", "URL_2"}));
  EXPECT_EQ(jetons_alerte({"A", "B A"}), (V{"A", "B"}));
  std::string quinze;
  // Fifteen tokens, T0 to T14, are cut to the first twelve, so T11 is last. Further down, a token
  // of 65 characters is dropped, not shortened.
  for (int i = 0; i < 15; ++i) quinze += "T" + std::to_string(i) + " ";
  auto r = jetons_alerte({quinze});
  ASSERT_EQ(r.size(), 12u);
  EXPECT_EQ(r.back(), "T11");
  EXPECT_TRUE(jetons_alerte({std::string(65, 'A')}).empty());
}

TEST(LectureEntetes, UrgenceEtEnvoisDeMasse) {
  EXPECT_TRUE(est_urgent(champs({{"X-Priority", "  2 (High)"}})));
  EXPECT_FALSE(est_urgent(champs({{"X-Priority", "3"}})));
  EXPECT_TRUE(est_urgent(champs({{"Importance", " HIGH "}})));
  EXPECT_TRUE(est_urgent(champs({{"Priority", "Urgent"}})));
  EXPECT_FALSE(est_urgent(champs({{"Priority", "normal"}})));

  // Auto-Submitted is judged by its value before the semicolon, and "no" means not automatic.
  // List-Unsubscribe counts by its presence, even when empty.
  EXPECT_FALSE(est_envoi_de_masse(champs({{"Auto-Submitted", "no"}})));
  EXPECT_TRUE(est_envoi_de_masse(champs({{"Auto-Submitted", "auto-replied; (commentaire)"}})));
  EXPECT_TRUE(est_envoi_de_masse(champs({{"List-Unsubscribe", ""}})));
  EXPECT_TRUE(est_envoi_de_masse(champs({{"Precedence", " Bulk"}})));
  EXPECT_FALSE(est_envoi_de_masse(champs({{"Precedence", "first-class"}})));
}

TEST(LectureEntetes, CheminRetourEtTypeRapport) {
  // The null return path "<>" gives the same result as a missing field, so the caller gets no
  // empty address to handle.
  EXPECT_EQ(chemin_de_retour("<>"), std::nullopt);
  EXPECT_EQ(chemin_de_retour(" <rebond@exemple.test> "), "rebond@exemple.test");
  EXPECT_EQ(chemin_de_retour(std::nullopt), std::nullopt);
  EXPECT_TRUE(est_rapport_accuse("multipart/report; report-type=\" disposition-notification \"; boundary=x"));
  EXPECT_TRUE(est_rapport_accuse("Multipart/Report; Report-Type=global-disposition-notification"));
  EXPECT_FALSE(est_rapport_accuse("multipart/report; report-type=delivery-status"));
  EXPECT_FALSE(est_rapport_accuse(std::nullopt));
}

TEST(LectureEntetes, DateDuMessage) {
  auto sans = champs({});
  // Without a Date field the internal date is taken, and without that the last argument. A Date
  // before 1970, negative in seconds, does not displace the internal date either.
  EXPECT_EQ(date_du_message(sans, std::nullopt, 1234), 1234);
  EXPECT_EQ(date_du_message(sans, 99, 1234), 99);
  EXPECT_EQ(date_du_message(champs({{"Date", "Wed, 5 Mar 1969 10:00:00 +0000"}}), 99, 1234), 99);
  // The zone is subtracted: 10:00 +0100 is 09:00 UTC and 10:00 -0030 is 10:30 UTC, hence 5400
  // seconds between the two values. A day of one digit may be padded with a space or a zero.
  EXPECT_EQ(lire_date_interne(" 5-Mar-2024 10:00:00 +0100"), 1709629200);
  EXPECT_EQ(lire_date_interne("05-Mar-2024 10:00:00 -0030"), 1709634600);
  EXPECT_FALSE(lire_date_interne("hier").has_value());
  // Flags are compared whole and without regard to case, so a longer name does not match.
  EXPECT_TRUE(a_mdn_envoye({"\\Seen", "$mdnsent"}));
  EXPECT_FALSE(a_mdn_envoye({"$MDNSentX"}));
}

// Builds a report of five parts: the readable text, the three technical parts of the report, and a
// PDF that must survive the sorting as a real attachment.
std::string rapport(const std::string& notification, const std::string& encodage = "7bit") {
  return "From: a@exemple.test\r\nMIME-Version: 1.0\r\n"
         "Content-Type: multipart/report; report-type=disposition-notification; boundary=\"r\"\r\n\r\n"
         "--r\r\nContent-Type: text/plain\r\n\r\nLu.\r\n"
         "--r\r\nContent-Type: message/disposition-notification\r\nContent-Transfer-Encoding: " +
         encodage + "\r\n\r\n" + notification +
         "\r\n--r\r\nContent-Type: text/rfc822-headers\r\n\r\nSubject: x\r\n"
         "\r\n--r\r\nContent-Type: message/rfc822\r\n\r\nSubject: y\r\n\r\ncorps\r\n"
         "\r\n--r\r\nContent-Type: application/pdf; name=a.pdf\r\n\r\n%PDF\r\n--r--\r\n";
}

std::vector<MailAttachmentDto> pieces_du_rapport() {
  std::vector<MailAttachmentDto> p;
  // Listed in the order of the report, without its text part. All share one id and an empty name,
  // so the type alone tells them apart.
  for (const char* t : {"message/disposition-notification", "text/rfc822-headers", "message/rfc822",
                        "application/pdf"})
    p.push_back({.id = "x", .filename = "", .mimeType = t});
  return p;
}

TEST(LectureEntetes, AccuseDeLecture) {
  // Of the two Final-Recipient fields the first wins, without its "rfc822;" prefix; the
  // disposition is what follows the semicolon.
  auto m = analyser_mime(rapport("Reporting-UA: x\r\nFinal-Recipient: rfc822; lecteur@exemple.test\r\n"
                                 "Disposition: manual-action/MDN-sent-manually;\r\n displayed\r\n"
                                 "Original-Message-ID: <orig.1@exemple.test>\r\n"
                                 "Final-Recipient: rfc822; second@exemple.test\r\n"));
  ASSERT_TRUE(m.has_value());
  auto pieces = pieces_du_rapport();
  // The list is changed in place: the three technical parts leave it and the PDF stays.
  auto r = lire_accuse(*m, pieces);
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->finalRecipient, "lecteur@exemple.test");
  EXPECT_EQ(r->disposition, "displayed");  // folded onto the next line
  EXPECT_EQ(r->originalMessageId, "orig.1@exemple.test");
  ASSERT_EQ(pieces.size(), 1u);
  EXPECT_EQ(pieces[0].mimeType, "application/pdf");
}

TEST(LectureEntetes, AccuseIndecodableGardeLeTri) {
  // GMime's base64 decoder is lenient; an unknown transfer encoding still
  // decodes as is, so the report without fields gives empty values.
  auto m = analyser_mime(rapport("rien d'utile"));
  ASSERT_TRUE(m.has_value());
  auto pieces = pieces_du_rapport();
  auto r = lire_accuse(*m, pieces);
  // The type of the report is enough for a result: missing fields give empty text, and the
  // original identifier stays absent.
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->finalRecipient, "");
  EXPECT_EQ(r->disposition, "");
  EXPECT_FALSE(r->originalMessageId.has_value());
  EXPECT_EQ(pieces.size(), 1u);

  auto simple = analyser_mime("Content-Type: text/plain\r\n\r\nbonjour\r\n");
  ASSERT_TRUE(simple.has_value());
  auto p = pieces_du_rapport();
  // For a message that is no report, nothing is returned and the list must keep its four entries.
  EXPECT_FALSE(lire_accuse(*simple, p).has_value());
  EXPECT_EQ(p.size(), 4u);
}

}  // namespace
}  // namespace velto::mail
