// The IMAP exchanges of mail reading against a scripted server: which
// sections travel, the fall-backs to the whole message, the previews.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "aide/mail/faux_serveur.hpp"
#include "commun/base64.hpp"
#include "mail/lecture/lecture_imap.hpp"
#include "mail/lecture/lecture_message.hpp"

namespace velto::mail {
namespace {

using essais::FauxServeur;

// Writes an IMAP literal: the byte count in braces, a line break, then the raw bytes. fmt prints
// one brace for each doubled one, so "Bonjour" gives {7}, CRLF, Bonjour.
std::string lit(const std::string& s) { return fmt::format("{{{}}}\r\n{}", s.size(), s); }

// The greeting has to be read with accueil() before the first command is sent, which each test
// here does.
const std::string accueil = "* OK pret\r\n";
// The structure fetch of uid 9, the only form the scripted servers answer: in
// every use, opening a message or reading an attachment.
const std::string lecture_structure = "UID FETCH 9 (UID RFC822.SIZE BODYSTRUCTURE)";

// A mixed message: a text part, an HTML part using cid:logo1 twice, the image,
// and a PDF.
const std::string entete =
    "From: Marie <marie@exemple.test>\r\nSubject: =?iso-8859-1?Q?R=E9sum=E9?=\r\n"
    "Date: Tue, 5 Mar 2024 10:00:00 +0100\r\nMIME-Version: 1.0\r\n"
    "Content-Type: multipart/mixed; boundary=\"f\"\r\n\r\n";
// Each header block ends with its blank line, because a .MIME section includes it and
// message_entier() puts the body straight after.
const std::string mime1 = "Content-Type: text/plain; charset=utf-8\r\n\r\n";
const std::string corps1 = "Bonjour";
const std::string mime2 = "Content-Type: text/html; charset=utf-8\r\n\r\n";
const std::string corps2 = "<body><img src=\"cid:logo1\"><img src=\"cid:logo1\"></body>";
const std::string mime3 = "Content-Type: image/png\r\nContent-ID: <logo1>\r\nContent-Transfer-Encoding: base64\r\n\r\n";
// Seven bytes give 12 base64 characters, the size structure() announces for this part.
const std::string corps3 = base64_encoder("PNGDATA");
const std::string mime4 =
    "Content-Type: application/pdf; name=\"rapport.pdf\"\r\nContent-Disposition: attachment\r\n"
    "Content-Transfer-Encoding: base64\r\n\r\n";
const std::string corps4 = base64_encoder("%PDF-1.4 le rapport");

// The same four parts as one message with boundary "f", so reading it whole and reading it by
// sections must give the same content.
std::string message_entier() {
  std::string m = entete;
  for (auto [h, c] : {std::pair{mime1, corps1}, {mime2, corps2}, {mime3, corps3}, {mime4, corps4}})
    m += "--f\r\n" + h + c + "\r\n";
  return m + "--f--\r\n";
}

// Both sizes are free parameters: a test can announce a large message without building one, since
// the reader decides from the announced figures. Without avec_structure the item holds just the
// uid and the message size.
std::string structure(std::uint32_t taille, std::uint32_t octets_pdf, bool avec_structure = true) {
  std::string s = fmt::format("* 1 FETCH (UID 9 RFC822.SIZE {}", taille);
  if (avec_structure)
    s += fmt::format(
        " BODYSTRUCTURE ((\"text\" \"plain\" (\"charset\" \"utf-8\") NIL NIL \"7bit\" 7 1 NIL NIL NIL NIL)"
        "(\"text\" \"html\" (\"charset\" \"utf-8\") NIL NIL \"7bit\" 52 1 NIL NIL NIL NIL)"
        "(\"image\" \"png\" NIL \"<logo1>\" NIL \"base64\" 12 NIL NIL NIL NIL)"
        "(\"application\" \"pdf\" (\"name\" \"rapport.pdf\") NIL NIL \"base64\" {} NIL (\"attachment\" NIL) NIL NIL)"
        " \"mixed\" (\"boundary\" \"f\") NIL NIL NIL)",
        octets_pdf);
  // This literal does not pass through fmt, so {t} reaches the scripted server as it stands, in
  // the place where IMAP expects the command's tag.
  return s + ")\r\n{t} OK fait\r\n";
}

// Answers the sections named in the command and no others. The closing bracket is part of the
// search, so "1" does not match inside "1.MIME". The map sorts by name, so HEADER comes last
// although the command asks for it first: the reader has to go by section name, not by position.
std::string sections(const std::string& commande, bool avec_mime4) {
  std::string r = "* 1 FETCH (UID 9";
  std::map<std::string, std::string> contenus{{"HEADER", entete}, {"1.MIME", mime1}, {"1", corps1},
                                              {"2.MIME", mime2},   {"2", corps2},    {"3.MIME", mime3},
                                              {"3", corps3},       {"4", corps4}};
  if (avec_mime4) contenus["4.MIME"] = mime4;
  for (const auto& [nom, contenu] : contenus)
    if (commande.find("BODY.PEEK[" + nom + "]") != std::string::npos) r += " BODY[" + nom + "] " + lit(contenu);
  return r + ")\r\n{t} OK fait\r\n";
}

TEST(LectureImap, GrosMessageParSections) {
  // Announced at 600000 bytes, the message is read by sections; one of 524288 is still read whole
  // in a test below. Commands outside the script get NO, so no content can come from an unplanned
  // exchange.
  FauxServeur serveur(accueil, [](const std::string& c) -> std::string {
    if (c == lecture_structure) return structure(600000, 590000);
    if (c.starts_with("UID FETCH 9 (UID BODY.PEEK[HEADER]")) return sections(c, true);
    return "{t} NO inattendu\r\n";
  });
  auto s = serveur.session();
  ASSERT_TRUE(s->accueil().has_value());
  auto corps = analyser_message(*s, "INBOX", 9);
  ASSERT_TRUE(corps.has_value()) << corps.error();
  // The image travels with its content, which the HTML needs. For the PDF just the MIME header is
  // asked, enough for its name without its 590000 bytes.
  EXPECT_TRUE(serveur.a_recu("UID FETCH 9 (UID BODY.PEEK[HEADER] BODY.PEEK[1.MIME] BODY.PEEK[1] BODY.PEEK[2.MIME] "
                             "BODY.PEEK[2] BODY.PEEK[3.MIME] BODY.PEEK[3] BODY.PEEK[4.MIME])"));
  EXPECT_FALSE(serveur.a_recu("UID FETCH 9 (UID BODY.PEEK[])"));
  EXPECT_EQ(corps->text, "Bonjour");
  ASSERT_TRUE(corps->html.has_value());
  std::string adresse = "data:image/png;base64," + base64_encoder("PNGDATA");
  // Both uses of cid:logo1 are replaced by the image itself as a data address.
  EXPECT_EQ(*corps->html, "<body><img src=\"" + adresse + "\"><img src=\"" + adresse + "\"></body>");
  ASSERT_EQ(corps->attachments.size(), 2u);
  // The image comes first in the list. The id is the part's path in the structure, and the size is
  // worked out from the announced encoded size, since the content was not read.
  EXPECT_EQ(corps->attachments[1].id, "4");
  EXPECT_EQ(corps->attachments[1].filename, "rapport.pdf");
  EXPECT_EQ(corps->attachments[1].size, taille_decodee("base64", 590000));
  // The image is listed but not counted: it has a Content-ID and no attachment disposition.
  EXPECT_EQ(corps->header.attachmentCount, 1u);
  EXPECT_EQ(corps->header.subject, "R\xC3\xA9sum\xC3\xA9");
  // No fetch asks for flags, size or internal date: the date is the header's.
  EXPECT_FALSE(corps->header.seen);
  EXPECT_FALSE(corps->header.mdnSent);
  EXPECT_EQ(corps->header.size, 0u);
  // 10:00 at +0100 is 09:00 UTC.
  EXPECT_EQ(corps->header.date, "2024-03-05T09:00:00Z");
  EXPECT_EQ(corps->header.preview, "Bonjour");
}

// A message of one part over the threshold: its structure, then the HEADER
// and TEXT sections asked for.
FauxServeur::Script une_partie(std::string structure, std::string entete, std::string corps) {
  // Captures by copy: the script runs after this function has returned, when references to its
  // parameters would dangle.
  return [=](const std::string& commande) -> std::string {
    if (commande == lecture_structure)
      return "* 1 FETCH (UID 9 RFC822.SIZE 600000 BODYSTRUCTURE " + structure + ")\r\n{t} OK fait\r\n";
    std::string r = "* 1 FETCH (UID 9";
    if (commande.find("BODY.PEEK[HEADER]") != std::string::npos) r += " BODY[HEADER] " + lit(entete);
    if (commande.find("BODY.PEEK[TEXT]") != std::string::npos) r += " BODY[TEXT] " + lit(corps);
    return r + ")\r\n{t} OK fait\r\n";
  };
}

TEST(LectureImap, GrosMessageEnUnePartieParSections) {
  // A text is read whole from HEADER and TEXT.
  FauxServeur texte(accueil, une_partie("(\"text\" \"plain\" (\"charset\" \"utf-8\") NIL NIL \"7bit\" 599900 9000 NIL NIL NIL NIL)",
                                        "Subject: Long\r\nContent-Type: text/plain; charset=utf-8\r\n\r\n",
                                        "Un long texte.\r\n"));
  auto s = texte.session();
  ASSERT_TRUE(s->accueil().has_value());
  auto corps = analyser_message(*s, "INBOX", 9);
  ASSERT_TRUE(corps.has_value()) << corps.error();
  // Without a multipart the message header is also the header of the part and its content is TEXT,
  // so no numbered section is asked for.
  EXPECT_TRUE(texte.a_recu("UID FETCH 9 (UID BODY.PEEK[HEADER] BODY.PEEK[TEXT])"));
  EXPECT_EQ(corps->header.subject, "Long");
  EXPECT_EQ(corps->text, "Un long texte.\r\n");
  EXPECT_TRUE(corps->attachments.empty());

  // A PDF: the message reads its HEADER alone and estimates the part; the
  // attachment then reads HEADER and TEXT.
  FauxServeur pdf(accueil, une_partie("(\"application\" \"pdf\" (\"name\" \"r.pdf\") NIL NIL \"base64\" 599900 NIL "
                                      "(\"attachment\" NIL) NIL NIL)",
                                      "Subject: Rapport\r\nContent-Type: application/pdf; name=\"r.pdf\"\r\n"
                                      "Content-Disposition: attachment\r\nContent-Transfer-Encoding: base64\r\n\r\n",
                                      base64_encoder("%PDF-1.4 long")));
  auto s2 = pdf.session();
  ASSERT_TRUE(s2->accueil().has_value());
  auto rapport = analyser_message(*s2, "INBOX", 9);
  ASSERT_TRUE(rapport.has_value()) << rapport.error();
  EXPECT_TRUE(pdf.a_recu("UID FETCH 9 (UID BODY.PEEK[HEADER])"));
  ASSERT_EQ(rapport->attachments.size(), 1u);
  EXPECT_EQ(rapport->attachments[0].id, "1");
  EXPECT_EQ(rapport->attachments[0].filename, "r.pdf");
  EXPECT_EQ(rapport->attachments[0].size, taille_decodee("base64", 599900));
  // Path {1} names the single part and matches the id "1" listed above.
  auto piece = lire_piece_jointe_session(*s2, 9, {1});
  ASSERT_TRUE(piece.has_value()) << piece.error();
  EXPECT_TRUE(pdf.a_recu("UID FETCH 9 (UID BODY.PEEK[HEADER] BODY.PEEK[TEXT])"));
  EXPECT_EQ(piece->contenu, "%PDF-1.4 long");
  EXPECT_EQ(piece->nom, "r.pdf");
  for (auto* serveur : {&texte, &pdf}) EXPECT_FALSE(serveur->a_recu("UID FETCH 9 (UID BODY.PEEK[])"));
}

TEST(LectureImap, RepliSurLeMessageEntier) {
  // A server that omits a ".MIME" section, or gives no BODYSTRUCTURE: the
  // whole message is fetched, and the part is still found.
  struct Cas {
    const char* nom;
    bool avec_structure;
    bool envoie_sections;
  };
  // In the first case the section fetch is sent, but its answer lacks the header that goes with
  // part 4. In the second there is no structure to find a section in, so the section fetch must
  // not be sent at all.
  for (const Cas& cas : {Cas{"sans .MIME", true, true}, Cas{"sans BODYSTRUCTURE", false, false}}) {
    // Capturing by reference works because cas outlives the server, which is local to the loop
    // body.
    FauxServeur serveur(accueil, [&](const std::string& c) -> std::string {
      if (c == lecture_structure) return structure(900000, 590000, cas.avec_structure);
      if (c.starts_with("UID FETCH 9 (UID BODY.PEEK[4.MIME]")) return sections(c, false);
      if (c == "UID FETCH 9 (UID BODY.PEEK[])")
        return "* 1 FETCH (UID 9 BODY[] " + lit(message_entier()) + ")\r\n{t} OK fait\r\n";
      return "{t} NO inattendu\r\n";
    });
    auto s = serveur.session();
    ASSERT_TRUE(s->accueil().has_value());
    auto piece = lire_piece_jointe_session(*s, 9, {4});
    ASSERT_TRUE(piece.has_value()) << cas.nom << ": " << piece.error();
    EXPECT_EQ(piece->contenu, "%PDF-1.4 le rapport") << cas.nom;
    EXPECT_EQ(piece->nom, "rapport.pdf") << cas.nom;
    // Comparing with the flag makes one line require the attempt in the first case and forbid it
    // in the second.
    EXPECT_EQ(serveur.a_recu("UID FETCH 9 (UID BODY.PEEK[4.MIME] BODY.PEEK[4])"), cas.envoie_sections) << cas.nom;
    EXPECT_TRUE(serveur.a_recu("UID FETCH 9 (UID BODY.PEEK[])")) << cas.nom;
  }
}

TEST(LectureImap, PieceTropGrosseRefuseeSurLaStructure) {
  // The announced sizes alone must lead to the refusal; this script answers NO to a fetch of the
  // content.
  FauxServeur serveur(accueil, [](const std::string& c) -> std::string {
    if (c == lecture_structure) return structure(95000000, 94900000);
    return "{t} NO inattendu\r\n";
  });
  auto s = serveur.session();
  ASSERT_TRUE(s->accueil().has_value());
  auto piece = lire_piece_jointe_session(*s, 9, {4});
  ASSERT_FALSE(piece.has_value());
  EXPECT_EQ(piece.error(), "protocole: Cette piece jointe est trop volumineuse pour etre ouverte ici.");
  EXPECT_EQ(serveur.commandes().size(), 1u);  // nothing but the structure travelled

  // A tagged OK without a FETCH item is how IMAP answers for a uid that no longer exists, so it is
  // reported as a missing message, not as a protocol error.
  FauxServeur absent(accueil, [](const std::string&) { return std::string("{t} OK rien\r\n"); });
  auto s2 = absent.session();
  ASSERT_TRUE(s2->accueil().has_value());
  // The two texts differ in their apostrophe, straight for an attachment and typographic for a
  // message, so one shared constant would break a comparison.
  EXPECT_EQ(lire_piece_jointe_session(*s2, 9, {4}).error(),
            "dossier_introuvable: Ce message n'existe plus sur le serveur. Actualisez la liste.");
  EXPECT_EQ(analyser_message(*s2, "INBOX", 9).error(),
            "dossier_introuvable: Ce message n’existe plus sur le serveur. Actualisez la liste.");
}

TEST(LectureImap, PetitMessageEntierEtPiecesIntrouvables) {
  FauxServeur serveur(accueil, [](const std::string& c) -> std::string {
    // At 524288 bytes the message is still read whole. The 100 announced for the PDF is not its
    // real size, which lets the last check tell decoding from estimating.
    if (c == lecture_structure) return structure(524288, 100);
    if (c == "UID FETCH 9 (UID BODY.PEEK[])")
      return "* 1 FETCH (UID 9 BODY[] " + lit(message_entier()) + ")\r\n{t} OK fait\r\n";
    return "{t} NO inattendu\r\n";
  });
  auto s = serveur.session();
  ASSERT_TRUE(s->accueil().has_value());
  // Part numbers start at 1, so a 0 at either level names nothing, and the message has four parts,
  // so 7 is out of range.
  for (const Chemin& c : {Chemin{0}, Chemin{1, 0}, Chemin{7}}) {
    auto r = lire_piece_jointe_session(*s, 9, c);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), "dossier_introuvable: Cette piece jointe est introuvable dans le message.");
  }
  auto corps = analyser_message(*s, "INBOX", 9);
  ASSERT_TRUE(corps.has_value());
  EXPECT_EQ(corps->attachments[1].size, 19u);  // decoded, not estimated
}

TEST(LectureImap, EntetesEtApercus) {
  const std::string bloc1 = "Subject: premier\r\nFrom: a@exemple.test\r\n\r\n";
  const std::string bloc2 = "Subject: second\r\nContent-Type: text/html\r\nX-Priority: 1\r\n\r\n";
  const std::string bloc3 = "Subject: troisieme\r\n\r\n";
  // The second group either is refused (passed over) or loses the connection.
  for (bool coupure : {false, true}) {
    FauxServeur serveur(accueil, [&](const std::string& c) -> std::string {
      // The UIDs come unsorted, with 17 twice. The search removes the repetition and sorts from
      // highest to lowest, hence "17,9,4" in the fetch that follows.
      if (c.starts_with("UID SEARCH ALL")) return "* SEARCH 4 17 9 17\r\n{t} OK fait\r\n";
      // The 21 header fields of a list, in their order.
      if (c == "UID FETCH 17,9,4 (UID FLAGS INTERNALDATE RFC822.SIZE BODYSTRUCTURE BODY.PEEK[HEADER.FIELDS (FROM TO "
               "CC BCC REPLY-TO SUBJECT DATE MESSAGE-ID IN-REPLY-TO REFERENCES CONTENT-TYPE "
               "DISPOSITION-NOTIFICATION-TO RETURN-PATH LIST-ID LIST-UNSUBSCRIBE PRECEDENCE AUTO-SUBMITTED "
               "X-VELTO-ALERTE X-PRIORITY IMPORTANCE PRIORITY)])")
        return "* 1 FETCH (UID 4 FLAGS () RFC822.SIZE 10 BODYSTRUCTURE (\"text\" \"plain\" (\"charset\" "
               "\"iso-8859-1\") NIL NIL \"quoted-printable\" 10 1 NIL NIL NIL NIL) BODY[HEADER.FIELDS (FROM)] " +
               lit(bloc1) +
               ")\r\n* 2 FETCH (UID 9 FLAGS (\\Flagged) BODYSTRUCTURE (\"text\" \"html\" NIL NIL NIL \"7bit\" 10 1 "
               "NIL NIL NIL NIL) BODY[HEADER.FIELDS (FROM)] " +
               lit(bloc2) +
               ")\r\n* 3 FETCH (UID 17 BODYSTRUCTURE (((\"text\" \"plain\" NIL NIL NIL \"base64\" 10 1 NIL NIL NIL "
               "NIL)(\"text\" \"html\" NIL NIL NIL \"7bit\" 10 1 NIL NIL NIL NIL) \"alternative\" NIL NIL NIL NIL)"
               "(\"message\" \"rfc822\" NIL NIL NIL \"7bit\" 30 (NIL NIL NIL NIL NIL NIL NIL NIL NIL NIL) "
               "(\"text\" \"plain\" NIL NIL NIL \"7bit\" 3 1 NIL NIL NIL NIL) 2 NIL NIL NIL NIL) \"mixed\" "
               "(\"boundary\" \"x\") NIL NIL NIL) BODY[HEADER.FIELDS (FROM)] " +
               lit(bloc3) + ")\r\n* 4 FETCH (FLAGS ())\r\n{t} OK fait\r\n";
      // Messages whose candidates have the same path share one fetch: 4 and 9 want part 1, 17
      // wants 1.1. At most the first 4096 bytes are asked for. The answer leaves out uid 9, whose
      // preview stays empty, and the text for uid 4 is cut at a lone "=".
      if (c == "UID FETCH 4,9 (UID BODY.PEEK[1]<0.4096>)")
        return "* 1 FETCH (UID 4 BODY[1]<0> " + lit("caf=E9 cr=E8me =") + ")\r\n{t} OK fait\r\n";
      // "FERMER" makes the scripted server drop the connection instead of answering.
      if (c == "UID FETCH 17 (UID BODY.PEEK[1.1]<0.4096>)") return coupure ? "FERMER" : "{t} NO pas aujourd'hui\r\n";
      return "{t} BAD inattendu\r\n";
    });
    auto s = serveur.session();
    ASSERT_TRUE(s->accueil().has_value());
    auto uids = chercher_uids(*s, std::nullopt, std::nullopt, std::nullopt);
    ASSERT_TRUE(uids.has_value());
    EXPECT_EQ(*uids, (std::vector<std::uint32_t>{17, 9, 4}));
    auto lus = lire_entetes(*s, "INBOX", *uids);
    ASSERT_TRUE(lus.has_value()) << lus.error();
    ASSERT_EQ(lus->entetes.size(), 3u);  // the item without UID is skipped
    // Until classer_selon_uids() runs, the headers keep the order of the server's answer: 4, 9,
    // 17.
    EXPECT_EQ(lus->entetes[0].uid, 4u);
    EXPECT_EQ(lus->entetes[1].subject, "second");
    EXPECT_TRUE(lus->entetes[1].flagged);
    EXPECT_TRUE(lus->entetes[1].urgent);
    EXPECT_EQ(lus->entetes[2].attachmentCount, 1u);  // the attached message counts, its text is no candidate
    // Inside the alternative, the plain text at 1.1 is chosen and not the HTML at 1.2.
    EXPECT_EQ(lus->apercus.at(17).chemin, (Chemin{1, 1}));
    // Fills the previews in place. A refused group is passed over and the call succeeds, whereas a
    // lost connection ends in an error; in both runs the preview already written for the first
    // group stays.
    auto r = extraits(*s, lus->entetes, lus->apercus);
    if (coupure) {
      ASSERT_FALSE(r.has_value());
      EXPECT_EQ(r.error(), "reseau: La connexion au serveur de messagerie a été perdue.");
    } else {
      EXPECT_TRUE(r.has_value());
    }
    // E9 and E8 are decoded from quoted-printable, then from iso-8859-1 to UTF-8. The cut "="
    // goes, but the space before it stays.
    EXPECT_EQ(lus->entetes[0].preview, "caf\xC3\xA9 cr\xC3\xA8me ");
    EXPECT_FALSE(lus->entetes[0].previewIsHtml);
    EXPECT_EQ(lus->entetes[1].preview, "");
    EXPECT_EQ(lus->entetes[2].preview, "");
    classer_selon_uids(lus->entetes, *uids);
    EXPECT_EQ(lus->entetes[0].uid, 17u);
    EXPECT_EQ(lus->entetes[2].uid, 4u);
  }
}

TEST(LectureImap, EntetesDesSeulsUidsDemandes) {
  // During the header fetch another client changes flags: the server adds
  // FETCH items of its own, for a UID outside the page and for one inside it,
  // before or after that UID's own item. The later flags are the newer ones.
  const std::string quatre = "* 1 FETCH (UID 4 FLAGS () BODY[HEADER.FIELDS (SUBJECT)] " + lit("Subject: quatre\r\n\r\n") + ")\r\n";
  // This item carries \Deleted while the added ones carry \Seen, so the final flags tell which
  // item was applied last.
  const std::string neuf = "* 2 FETCH (UID 9 FLAGS (\\Deleted) BODYSTRUCTURE (\"text\" \"plain\" NIL NIL NIL \"7bit\" 4 1 "
                           "NIL NIL NIL NIL) BODY[HEADER.FIELDS (SUBJECT)] " + lit("Subject: neuf\r\n\r\n") + ")\r\n";
  const std::string hors_page = "* 5 FETCH (UID 31 FLAGS (\\Seen))\r\n";
  struct Cas {
    const char* nom;
    std::string reponse;
    bool vu, supprime;
  };
  // The last flags received replace the earlier ones whole and are not merged: \Seen after the
  // item gives seen and not deleted, \Seen before it gives deleted and not seen.
  const Cas cas[] = {
      {"changement après l’item", quatre + hors_page + neuf + "* 2 FETCH (FLAGS (\\Seen) UID 9)\r\n", true, false},
      {"changement avant l’item", "* 2 FETCH (UID 9 FLAGS (\\Seen))\r\n" + hors_page + quatre + neuf, false, true},
  };
  for (const auto& c : cas) {
    FauxServeur serveur(accueil, [&](const std::string& commande) -> std::string {
      if (commande.starts_with("UID FETCH 9,4 (UID FLAGS")) return c.reponse + "{t} OK fait\r\n";
      return "{t} BAD inattendu\r\n";
    });
    auto s = serveur.session();
    ASSERT_TRUE(s->accueil().has_value());
    auto lus = lire_entetes(*s, "INBOX", {9, 4});
    ASSERT_TRUE(lus.has_value()) << c.nom << ": " << lus.error();
    ASSERT_EQ(lus->entetes.size(), 2u) << c.nom;
    classer_selon_uids(lus->entetes, {9, 4});
    const auto& h9 = lus->entetes[0];
    EXPECT_EQ(h9.uid, 9u) << c.nom;
    // An item that holds flags alone must not wipe the subject read from the other item.
    EXPECT_EQ(h9.subject, "neuf") << c.nom;
    EXPECT_EQ(h9.seen, c.vu) << c.nom;
    EXPECT_EQ(h9.deleted, c.supprime) << c.nom;
    EXPECT_EQ(lus->entetes[1].uid, 4u) << c.nom;
    EXPECT_EQ(lus->entetes[1].subject, "quatre") << c.nom;
    // Uid 4 came without a BODYSTRUCTURE, so it has no preview candidate; that of uid 9 must
    // survive the item that holds flags alone.
    EXPECT_EQ(lus->apercus.size(), 1u) << c.nom;
    EXPECT_TRUE(lus->apercus.contains(9)) << c.nom;
  }
}

}  // namespace
}  // namespace velto::mail
