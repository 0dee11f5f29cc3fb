// The MIME walk of an opened message and the extraction of one attachment.
#include <gtest/gtest.h>

#include "commun/base64.hpp"
#include "mail/lecture/lecture_parties.hpp"

namespace velto::mail {
namespace {

// The path starts out empty, so the ids given to the pieces count from the root: a direct child
// gets a plain number such as "3", with no prefix.
CollecteParties parcourir(const std::string& message) {
  auto m = analyser_mime(message);
  EXPECT_TRUE(m.has_value());
  CollecteParties c;
  Chemin chemin;
  parcourir_parties(m->racine, chemin, c);
  return c;
}

// Writes the closing delimiter itself, so the argument must be a run of blocks made by partie,
// which open with the same boundary "b".
std::string mixte(const std::string& parties) {
  return "Subject: s\r\nMIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=\"b\"\r\n\r\n" + parties +
         "--b--\r\n";
}

// The CR LF after the body belongs to the next delimiter and not to the content, which is why the
// body "joint" is later measured as 5 octets.
std::string partie(const std::string& entetes, const std::string& corps) {
  return "--b\r\n" + entetes + "\r\n\r\n" + corps + "\r\n";
}

// Only the first unnamed text/plain becomes the body. The second one and the calendar show up
// neither as text nor as pieces, yet they still use up a position, so the ids are "3", "5" and "6"
// rather than 1 to 3.
TEST(LecturePieces, TextesEtPiecesDuParcours) {
  auto c = parcourir(mixte(partie("Content-Type: text/plain", "premier") +
                           partie("Content-Type: text/plain", "second sans nom") +
                           partie("Content-Type: text/plain; name=notes.txt", "nomme") +
                           partie("Content-Type: text/calendar", "ignore") +
                           partie("Content-Type: application/octet-stream", "x") +
                           partie("Content-Type: text/plain\r\nContent-Disposition: attachment", "joint")));
  EXPECT_EQ(c.texte, "premier");
  EXPECT_FALSE(c.html.has_value());
  ASSERT_EQ(c.pieces.size(), 3u);
  EXPECT_EQ(c.pieces[0].id, "3");
  EXPECT_EQ(c.pieces[0].filename, "notes.txt");  // named through Content-Type
  // This part has no Content-Disposition, which counts as inline; only the last part, marked
  // attachment, gives false.
  EXPECT_TRUE(c.pieces[0].inline_);
  // A missing name gives an empty string, whereas a missing Content-ID gives no value at all.
  EXPECT_EQ(c.pieces[1].filename, "");
  EXPECT_FALSE(c.pieces[1].contentId.has_value());
  EXPECT_EQ(c.pieces[2].id, "6");
  EXPECT_FALSE(c.pieces[2].inline_);
  EXPECT_EQ(c.pieces[2].size, 5u);
}

TEST(LecturePieces, ImagesEnLigne) {
  std::string petite(10000, 'p');
  // 5242880 octets once decoded, past the limit of 4194304.
  std::string grosse(5 * 1024 * 1024, 'g');
  auto img = [](const std::string& cid, const std::string& octets) {
    // The id goes into the header exactly as given, angle brackets included, so that "<>" can
    // stand for a Content-ID that is present but empty.
    return partie("Content-Type: image/png\r\nContent-Transfer-Encoding: base64\r\nContent-ID: " + cid,
                  base64_encoder(octets));
  };
  auto c = parcourir(mixte(
      partie("Content-Type: text/html", "<p><img src=\"cid:logo1\"></p><img src=\"cid:logo1\"><img src=\"cid:gros\">") +
      img("<logo1>", petite) + img("<gros>", grosse) + img("<>", petite)));
  ASSERT_TRUE(c.html.has_value());
  ASSERT_EQ(c.pieces.size(), 3u);
  EXPECT_EQ(c.pieces[0].contentId, "logo1");
  // Counts decoded octets: the base64 text of this image is 13336 characters long.
  EXPECT_EQ(c.pieces[0].size, 10000u);
  EXPECT_EQ(c.pieces[2].contentId, "");
  // Images with a Content-ID stay in the list of pieces but are left out of the count, even the
  // one whose id is empty.
  EXPECT_EQ(compter_pieces(c.pieces), 0u);
  EXPECT_EQ(c.images_en_ligne.count("gros"), 0u);  // over 4 MiB: listed, not embedded

  std::string html = integrer_images(*c.html, c.images_en_ligne);
  std::string adresse = "data:image/png;base64," + base64_encoder(petite);
  std::size_t premier = html.find(adresse);
  // Must stop the test on failure: npos + 1 wraps to 0, and the second search would start again
  // from the beginning.
  ASSERT_NE(premier, std::string::npos);
  EXPECT_NE(html.find(adresse, premier + 1), std::string::npos);
  EXPECT_EQ(html.find("cid:logo1"), std::string::npos);
  // The reference to an image that was not embedded stays as it was.
  EXPECT_NE(html.find("cid:gros"), std::string::npos);
}

// The flag of the pair tells whether the preview is HTML. Plain text wins unless it is absent or
// empty; HTML is then taken from its body tag on, without the head.
TEST(LecturePieces, ApercuDuCorps) {
  EXPECT_EQ(apercu_corps("texte", "<html>"), (std::pair<std::string, bool>{"texte", false}));
  EXPECT_EQ(apercu_corps("", "<head></head><body>b</body>"),
            (std::pair<std::string, bool>{"<body>b</body>", true}));
  EXPECT_EQ(apercu_corps(std::nullopt, "<BODY>x"), (std::pair<std::string, bool>{"<BODY>x", true}));
  EXPECT_EQ(apercu_corps(std::nullopt, std::nullopt), (std::pair<std::string, bool>{"", false}));
  std::string long_texte;
  // 1500 characters of two octets make 3000 octets; the preview keeps 2000, that is 1000 whole
  // characters.
  for (int i = 0; i < 1500; ++i) long_texte += "\xC3\xA9";
  EXPECT_EQ(apercu_corps(long_texte, std::nullopt).first.size(), 2000u);
}

TEST(LecturePieces, ExtraireUnePiece) {
  auto m = analyser_mime(mixte(partie("Content-Type: text/plain", "t") +
                               partie("Content-Type: application/pdf\r\nContent-Transfer-Encoding: base64",
                                      base64_encoder("%PDF-1.4 contenu"))));
  ASSERT_TRUE(m.has_value());
  auto p = trouver_partie_mime(m->racine, {2});
  ASSERT_TRUE(p.has_value());
  auto lue = extraire_piece_jointe(*p);
  ASSERT_TRUE(lue.has_value());
  // The part carries no name in its headers, so a default one is given.
  EXPECT_EQ(lue->nom, "piece-jointe");
  EXPECT_EQ(lue->type_media, "application/pdf");
  EXPECT_EQ(lue->contenu, "%PDF-1.4 contenu");
  // Positions start at 1, so 0 finds nothing; {1, 0} goes below a leaf and {7} past the last
  // child.
  for (const Chemin& c : {Chemin{0}, Chemin{1, 0}, Chemin{7}})
    EXPECT_FALSE(trouver_partie_mime(m->racine, c).has_value());

  auto seul = analyser_mime("Content-Type: text/plain\r\n\r\nseul");
  ASSERT_TRUE(seul.has_value());
  // A message with a single part has no children, so its root answers to {1}.
  EXPECT_TRUE(trouver_partie_mime(seul->racine, {1}).has_value());
  EXPECT_FALSE(trouver_partie_mime(seul->racine, {2}).has_value());
}

}  // namespace
}  // namespace velto::mail
