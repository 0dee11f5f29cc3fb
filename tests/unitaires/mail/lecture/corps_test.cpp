// Body records: their JSON form, their readers and the sealed stored blob.
#include <gtest/gtest.h>

#include "commun/crypto.hpp"
#include "mail/lecture/lecture_corps.hpp"

namespace velto::mail {
namespace {

// Covers the optional fields both ways: the first attachment has a contentId and no file name, the
// second the reverse, with the largest size 32 bits hold (4294967295). html stays unset and the
// receipt has no original identifier.
MailBodyDto exemple() {
  MailBodyDto b;
  b.header.uid = 7;
  b.header.folder = "INBOX";
  b.header.date = "2024-03-05T09:00:00Z";
  b.text = "bonjour";
  b.attachments.push_back({.id = "2", .filename = "", .mimeType = "image/png", .size = 10, .inline_ = true,
                           .contentId = "logo1"});
  b.attachments.push_back({.id = "1.3", .filename = "a.pdf", .mimeType = "application/pdf", .size = 4294967295u,
                           .inline_ = false, .contentId = std::nullopt});
  b.readReceipt = ReadReceiptDto{"x@exemple.test", "displayed", std::nullopt};
  return b;
}

TEST(LectureCorps, EcritureEtRelecture) {
  MailBodyDto vide;
  vide.header.date = "2024-03-05T09:00:00Z";
  std::string texte = ecrire_corps_json(vide);
  // Absent html and receipt are written as null, not left out.
  EXPECT_NE(texte.find(R"("text":"","html":null,"attachments":[],"readReceipt":null})"), std::string::npos);
  // A backward search from position 0 can match just at the start, so header must come first, with
  // uid first inside it.
  EXPECT_EQ(texte.rfind(R"({"header":{"uid":0,)", 0), 0u);

  for (const MailBodyDto& b : {vide, exemple()}) {
    auto relu = lire_corps_texte(ecrire_corps_json(b));
    ASSERT_TRUE(relu.has_value()) << relu.error();
    EXPECT_EQ(*relu, b);
  }
  std::string piece = ecrire_json(vers_json(exemple().attachments[1]));
  EXPECT_EQ(piece, R"({"id":"1.3","filename":"a.pdf","mimeType":"application/pdf","size":4294967295,)"
                   R"("inline":false,"contentId":null})");
}

TEST(LectureCorps, RefusDuLecteur) {
  Json j = vers_json(exemple());
  Json sans_html = j;
  sans_html.erase("html");
  // A missing html reads as null, while the attachments list is required.
  EXPECT_FALSE(lire_corps_json(sans_html)->html.has_value());

  Json sans_pieces = j;
  sans_pieces.erase("attachments");
  EXPECT_EQ(lire_corps_json(sans_pieces).error(), "missing field `attachments`");

  Json trop_grosse = j;
  // 4294967296 is one more than 32 bits hold; it must be refused, as a narrowing conversion would
  // turn it into 0.
  trop_grosse["attachments"][0]["size"] = 4294967296ull;
  EXPECT_FALSE(lire_corps_json(trop_grosse).has_value());

  Json sans_cid = j;
  // Inside an attachment contentId may be missing, but inline may not.
  sans_cid["attachments"][0].erase("contentId");
  EXPECT_FALSE(lire_corps_json(sans_cid)->attachments[0].contentId.has_value());
  Json sans_inline = j;
  sans_inline["attachments"][0].erase("inline");
  EXPECT_EQ(lire_corps_json(sans_inline).error(), "missing field `inline`");

  // The text is passed, not a Json value: a parsed object holds one value per key, so a repetition
  // can be noticed just while the text is being read.
  auto double_cle = lire_corps_texte(R"({"text":"a","text":"b"})");
  EXPECT_FALSE(double_cle.has_value());

  // A key given twice, at any depth, is named like a missing one.
  std::string texte = ecrire_corps_json(exemple());
  struct Cas {
    std::string_view apres;  // the key is repeated right after this text
    std::string_view repete;
    const char* attendu;
  };
  // One repetition at each place: the body itself, an attachment, the receipt and the header. Each
  // anchor ends with a comma, so the inserted pair leaves well-formed JSON and the repeated key is
  // what gets refused.
  const Cas cas[] = {
      {R"("text":"bonjour",)", R"("text":"b",)", "duplicate field `text`"},
      {R"({"id":"2",)", R"("id":"3",)", "duplicate field `id`"},
      {R"("disposition":"displayed",)", R"("disposition":"x",)", "duplicate field `disposition`"},
      {R"({"uid":7,)", R"("uid":8,)", "duplicate field `uid`"},
  };
  for (const auto& c : cas) {
    std::string t = texte;
    std::size_t pos = t.find(c.apres);
    // An anchor that is not found would give npos, and the insertion below a meaningless position.
    ASSERT_NE(pos, std::string::npos) << c.apres;
    t.insert(pos + c.apres.size(), c.repete);
    auto r = lire_corps_texte(t);
    ASSERT_FALSE(r.has_value()) << t;
    EXPECT_EQ(r.error(), c.attendu) << t;
  }
  // The same key in two different objects is no repetition.
  EXPECT_TRUE(lire_corps_texte(R"({"header":{"uid":1,"folder":"x","subject":"","from":[],"to":[],"cc":[],)"
                               R"("bcc":[],"replyTo":[],"date":"d","references":[],"size":0,"seen":false,)"
                               R"("answered":false,"flagged":false,"draft":false,"deleted":false,)"
                               R"("attachmentCount":0,"preview":"","previewIsHtml":false},"text":"",)"
                               R"("attachments":[{"id":"1","filename":"","mimeType":"a/b","size":1,"inline":true},)"
                               R"({"id":"2","filename":"","mimeType":"a/b","size":1,"inline":true}]})")
                  .has_value());
}

TEST(LectureCorps, CopieScellee) {
  const std::string cle(32, '\x42');
  // The uid is part of the associated data, so a blob copied under another uid no longer opens.
  const std::string ad = donnees_associees_corps("0123456789abcdef0123456789abcdef", 7);
  EXPECT_EQ(ad, "0123456789abcdef0123456789abcdef/7/corps");
  auto blob = sceller_corps(cle, ad, exemple());
  ASSERT_TRUE(blob.has_value());
  auto relu = lire_corps(cle, ad, *blob);
  ASSERT_TRUE(relu.has_value());
  EXPECT_EQ(*relu, exemple());

  std::string tag_abime = *blob;
  tag_abime.back() = static_cast<char>(tag_abime.back() ^ 1);
  const std::string autre_uid = donnees_associees_corps("0123456789abcdef0123456789abcdef", 8);
  struct Cas {
    const char* nom;
    std::string blob, ad;
  };
  // The first blob is cut short and the second has one bit changed in its last byte. The last is
  // sealed with the right key and data, so it opens, and fails afterwards on its content. All four
  // give the same message, so a caller cannot tell which step failed.
  const Cas cas[] = {{"27 octets", blob->substr(0, 27), ad},
                     {"etiquette", tag_abime, ad},
                     {"autre uid", *blob, autre_uid},
                     {"pas du deflate", *sceller(cle, "{}", ad), ad}};
  for (const auto& c : cas) {
    auto r = lire_corps(cle, c.ad, c.blob);
    ASSERT_FALSE(r.has_value()) << c.nom;
    EXPECT_EQ(r.error(), "Une copie de message est illisible.") << c.nom;
  }
}

TEST(LectureCorps, ScellementImpossible) {
  const std::string ad = donnees_associees_corps("0123456789abcdef0123456789abcdef", 7);
  // The key is one byte short. This refusal is tested before the draws are made to fail, so it
  // cannot come from them.
  EXPECT_EQ(sceller_corps(std::string(31, '\x42'), ad, exemple()).error(), "Clé de la copie invalide.");
  TiragesEnEchecPourEssais echec(0);
  EXPECT_EQ(sceller_corps(std::string(32, '\x42'), ad, exemple()).error(), "Tirage aléatoire impossible.");
}

}  // namespace
}  // namespace velto::mail
