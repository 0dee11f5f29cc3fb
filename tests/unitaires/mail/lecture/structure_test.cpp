// Structure decisions: estimates, ids, the sections of a large message and
// the rebuild from them.
#include <gtest/gtest.h>

#include "mail/lecture/lecture_mime.hpp"
#include "mail/lecture/lecture_structure.hpp"

namespace velto::mail {
namespace {

// A leaf as the server would describe it. The defaults make a plain body part, neither an
// attachment nor a part with a Content-ID.
DescriptionPartie simple(std::string type, std::uint32_t octets, std::string enc = "7bit", bool pj = false,
                         bool cid = false) {
  DescriptionPartie d;
  d.type_media = std::move(type);
  d.octets = octets;
  d.encodage = std::move(enc);
  d.piece_jointe = pj;
  d.a_identifiant = cid;
  return d;
}

// The boundary is optional because a description may lack it; the rebuild then has nothing to
// separate the children with.
DescriptionPartie multi(std::optional<std::string> frontiere, std::vector<DescriptionPartie> enfants) {
  DescriptionPartie d;
  d.multipart = true;
  d.frontiere = std::move(frontiere);
  d.enfants = std::move(enfants);
  return d;
}

TEST(LectureStructure, TailleDecodee) {
  // 78 octets are one full base64 line: 76 characters plus CR LF, hence 76 / 4 * 3 = 57.
  EXPECT_EQ(taille_decodee("BASE64", 78), 57u);
  // Too short to hold any content, and the result must stop at 0 rather than wrap around.
  EXPECT_EQ(taille_decodee("base64", 1), 0u);
  EXPECT_EQ(taille_decodee("quoted-printable", 1000), 1000u);
  // At the top of the 32-bit range the ratio of about 57 to 78 must still hold, which a product
  // wrapped to 32 bits would lose.
  EXPECT_EQ(taille_decodee("base64", 4294967295u), 3138629945u);
}

TEST(LectureStructure, AdressesDePieces) {
  EXPECT_EQ(adresse_piece_jointe("2.1"), (Chemin{2, 1}));
  // Zero is a well-formed number here although no part has that position; it is the search for the
  // part that turns it down.
  EXPECT_EQ(adresse_piece_jointe("0"), (Chemin{0}));
  EXPECT_EQ(adresse_piece_jointe("4294967295"), (Chemin{4294967295u}));
  // Empty components, signs, spaces and letters are refused, and so is 4294967296, one more than
  // 32 bits can hold.
  for (const char* invalide : {"", "1.", ".1", "1..2", "1.a", "a", "1.-2", "+1", "4294967296", " 1"})
    EXPECT_FALSE(adresse_piece_jointe(invalide).has_value()) << invalide;
  EXPECT_EQ(chemin_en_texte({1, 3}), "1.3");
}

TEST(LectureStructure, SectionsDUnGrosMessage) {
  auto racine = multi("f", {simple("text/plain", 100), simple("text/html", 200),
                            simple("application/pdf", 27000000, "base64", true)});
  std::vector<std::string> sections{"HEADER"};
  TaillesEstimees tailles;
  // The same path serves the three walks below, so each must leave it empty again; a leftover
  // number would prefix the sections of the next one.
  Chemin c;
  choisir_sections(racine, c, sections, tailles);
  // Part headers are asked for in each case, the body only for what is displayed. The PDF body is
  // left out and its estimated size recorded under "3" instead.
  EXPECT_EQ(sections, (std::vector<std::string>{"HEADER", "1.MIME", "1", "2.MIME", "2", "3.MIME"}));
  EXPECT_EQ(tailles, (TaillesEstimees{{"3", taille_decodee("base64", 27000000)}}));

  // inline images: fetched only with a Content-ID and at most 5596500 octets
  auto images = multi("g", {simple("image/png", 5596500, "base64", false, true),
                            simple("image/png", 5596501, "base64", false, true),
                            simple("image/png", 10, "base64", false, false),
                            simple("message/disposition-notification", 10),
                            simple("text/plain", 10, "7bit", true)});
  sections = {"HEADER"};
  tailles.clear();
  choisir_sections(images, c, sections, tailles);
  EXPECT_EQ(sections, (std::vector<std::string>{"HEADER", "1.MIME", "1", "2.MIME", "3.MIME", "4.MIME", "4",
                                                "5.MIME"}));
  // One size for each body not fetched: the image one octet too large, the image without a
  // Content-ID and the text marked as an attachment.
  EXPECT_EQ(tailles.size(), 3u);

  // With a single part, HEADER already holds the headers of the part, so no "1.MIME" is requested;
  // the size is still filed under "1".
  auto pdf = simple("application/pdf", 1000000, "base64");
  sections = {"HEADER"};
  tailles.clear();
  choisir_sections(pdf, c, sections, tailles);
  EXPECT_EQ(sections, std::vector<std::string>{"HEADER"});
  EXPECT_EQ(tailles.count("1"), 1u);
}

// Section "2" was not fetched: the part keeps its headers and name but comes back with an empty
// body. A missing body is accepted, while missing part headers or a missing boundary make the
// rebuild fail.
TEST(LectureStructure, Recomposition) {
  auto racine = multi("f", {simple("text/plain", 5), simple("application/pdf", 9000, "base64", true)});
  std::map<std::string, std::string> recu{
      {"HEADER", "Subject: s\r\nContent-Type: multipart/mixed; boundary=f\r\n\r\n"},
      {"1.MIME", "Content-Type: text/plain\r\n\r\n"},
      {"1", "salut"},
      {"2.MIME", "Content-Type: application/pdf; name=a.pdf\r\nContent-Transfer-Encoding: base64\r\n\r\n"}};
  // The caller puts the main headers first and the rebuild appends to them, so the boundary of the
  // description must be the one these headers announce, here f.
  std::string sortie = recu["HEADER"];
  Chemin c;
  ASSERT_TRUE(recomposer_message(racine, c, recu, sortie));
  auto m = analyser_mime(sortie);
  ASSERT_TRUE(m.has_value());
  auto e = m->racine.enfants();
  ASSERT_EQ(e.size(), 2u);
  EXPECT_EQ(e[0].texte(), "salut");
  EXPECT_EQ(e[1].nom_de_fichier(), "a.pdf");
  EXPECT_EQ(e[1].corps_decode(), "");

  std::string rien;
  auto sans_frontiere = multi(std::nullopt, {simple("text/plain", 5)});
  EXPECT_FALSE(recomposer_message(sans_frontiere, c, recu, rien));
  recu.erase("2.MIME");
  EXPECT_FALSE(recomposer_message(racine, c, recu, rien));
}

TEST(LectureStructure, TrouverPartie) {
  auto racine = multi("f", {simple("text/plain", 1), multi("g", {simple("image/png", 1)}), simple("a/b", 1)});
  EXPECT_EQ(trouver_partie(racine, {2, 1})->type_media, "image/png");
  // {2} is a multipart, a container rather than a part to extract, so it gives null like the
  // positions that do not exist.
  for (const Chemin& c : {Chemin{0}, Chemin{1, 0}, Chemin{7}, Chemin{2}, Chemin{1, 1}})
    EXPECT_EQ(trouver_partie(racine, c), nullptr) << chemin_en_texte(c);
  auto seule = simple("application/pdf", 1);
  EXPECT_NE(trouver_partie(seule, {1}), nullptr);
  EXPECT_EQ(trouver_partie(seule, {1, 1}), nullptr);
  EXPECT_EQ(trouver_partie(seule, {2}), nullptr);
}

}  // namespace
}  // namespace velto::mail
