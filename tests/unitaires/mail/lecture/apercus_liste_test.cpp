// Previews (the part chosen and the attachment count, cut repair, charsets)
// and the arguments of a message list.
#include <gtest/gtest.h>

#include "mail/lecture/lecture_apercus.hpp"
#include "mail/lecture/lecture_imap.hpp"
#include "mail/lecture/lecture_liste.hpp"

namespace velto::mail {
namespace {

using namespace std::chrono;

// The summary of a BODYSTRUCTURE as the server writes it: the count, then the
// text and HTML candidates as "path encoding charset" ("-" for none).
std::string resume_de(const std::string& structure) {
  // The structure is wrapped in a complete untagged FETCH line, so each case passes through the
  // reply analyser and the item reader before its tree is built. A failure at one of these steps
  // gives "illisible", which no case expects.
  auto a = imap::analyser_reponse("* 1 FETCH (BODYSTRUCTURE " + structure + ")\r\n");
  if (a.etat != imap::Analyse::Etat::Complete) return "illisible";
  auto item = elements_fetch(a.reponse);
  if (item.empty()) return "illisible";
  auto arbre = decrire_structure(*item[0].second);
  if (!arbre) return "illisible";
  ResumeStructure r;
  // The walk starts from an empty path, yet a message of one part still gets path "1", as the
  // inline text case below shows.
  Chemin chemin;
  resumer_structure(*arbre, chemin, r);
  auto candidat = [](const std::optional<PartieApercu>& p) {
    return p ? chemin_en_texte(p->chemin) + " " + p->encodage + " " + p->jeu : std::string("-");
  };
  return std::to_string(r.nombre_pieces) + " | " + candidat(r.texte) + " | " + candidat(r.html);
}

TEST(LectureApercus, PiecesEtPartieDeLApercu) {
  // Dispositions and parameter names match in either case, encodings come out in lower case, and a
  // missing charset reads as utf-8. A text counted as an attachment gives no candidate. In the
  // last case the PDF is the one counted part, while the nested texts keep their full paths 1.1
  // and 1.2.
  const std::pair<std::string, std::string> cas[] = {
      // images: not counted only with a Content-ID and no attachment disposition
      {R"(("image" "png" NIL "<logo>" NIL "base64" 100 NIL NIL NIL NIL))", "0 | - | -"},
      {R"(("image" "png" NIL "<logo>" NIL "base64" 100 NIL ("inline" NIL) NIL NIL))", "0 | - | -"},
      {R"(("image" "png" NIL "<logo>" NIL "base64" 100 NIL ("Attachment" NIL) NIL NIL))", "1 | - | -"},
      {R"(("image" "png" NIL NIL NIL "base64" 100 NIL NIL NIL NIL))", "1 | - | -"},
      {R"(("image" "png" NIL NIL NIL "base64" 100 NIL ("inline" NIL) NIL NIL))", "1 | - | -"},
      // texts: a name without disposition, or an attachment disposition, counts
      {R"(("text" "plain" ("Name" "notes.txt") NIL NIL "7bit" 10 1 NIL NIL NIL NIL))", "1 | - | -"},
      {R"(("text" "plain" ("name" "notes.txt") NIL NIL "7bit" 10 1 NIL ("inline" NIL) NIL NIL))",
       "0 | 1 7bit utf-8 | -"},
      {R"(("text" "plain" NIL NIL NIL "7bit" 10 1 NIL ("ATTACHMENT" NIL) NIL NIL))", "1 | - | -"},
      {R"(("text" "HTML" ("charset" "iso-8859-1") NIL NIL "QUOTED-PRINTABLE" 10 1 NIL NIL NIL NIL))",
       "0 | - | 1 quoted-printable iso-8859-1"},
      // the first text part met is the text candidate, whatever its subtype
      {R"((("text" "calendar" ("charset" "utf-8") NIL NIL "base64" 10 1 NIL NIL NIL NIL)("text" "plain" NIL NIL NIL )"
       R"("7bit" 10 1 NIL NIL NIL NIL) "alternative" ("boundary" "b") NIL NIL NIL))",
       "0 | 1 base64 utf-8 | -"},
      {R"(((("text" "plain" NIL NIL NIL "7bit" 10 1 NIL NIL NIL NIL)("text" "html" NIL NIL NIL "7bit" 10 1 NIL NIL NIL )"
       R"(NIL) "alternative" NIL NIL NIL NIL)("application" "pdf" NIL NIL NIL "base64" 10 NIL NIL NIL NIL) "mixed" NIL )"
       R"(NIL NIL NIL))",
       "1 | 1.1 7bit utf-8 | 1.2 7bit utf-8"},
  };
  for (const auto& [structure, attendu] : cas) EXPECT_EQ(resume_de(structure), attendu) << structure;
}

TEST(LectureApercus, ReparationDesCoupures) {
  // Without the line breaks 11 characters remain; base64 decodes in groups of four, so the last
  // three are dropped and 8 stay.
  EXPECT_EQ(reparer_coupure("Y2Fm\r\nw6kg\r\nY3I", "BASE64"), "Y2Fmw6kg");
  // An escape takes three characters, so "=" or "=C" at the cut is removed, while the complete =A9
  // before it stays.
  EXPECT_EQ(reparer_coupure("caf=C3=A9 =", "quoted-printable"), "caf=C3=A9 ");
  EXPECT_EQ(reparer_coupure("caf=C3=A9 =C", "quoted-printable"), "caf=C3=A9 ");
  EXPECT_EQ(reparer_coupure("a=", "8bit"), "a=");
  // The quote, the semicolon and the space are removed and the rest is joined; a value with
  // nothing left falls back to utf-8.
  EXPECT_EQ(nettoyer_parametre("iso-8859-1\"; x"), "iso-8859-1x");
  EXPECT_EQ(nettoyer_parametre("\r\n"), "utf-8");
}

TEST(LectureApercus, DecodageDesExtraits) {
  struct Cas {
    std::string donnees;
    PartieApercu partie;
    std::string attendu;
  };
  // The first row has 19 characters without its line break, so 16 are decoded; the third loses its
  // cut "=" first. Under an unknown charset the byte E9 is not valid UTF-8 and becomes U+FFFD.
  // HTML is returned with its tags.
  const Cas cas[] = {
      {"Y2Fmw6kgY3LDqG1l\r\nY3I", {{1}, "base64", "utf-8", false}, "caf\xC3\xA9 cr\xC3\xA8me"},
      {"caf\xE9", {{1}, "8bit", "iso-8859-1", false}, "caf\xC3\xA9"},
      {"caf=E9=", {{1}, "quoted-printable", "ISO-8859-1", false}, "caf\xC3\xA9"},
      {"\x93" "a\x94", {{1}, "8bit", "windows-1252", false}, "\xE2\x80\x9C" "a\xE2\x80\x9D"},
      {"caf\xE9", {{1}, "8bit", "x-inconnu", false}, "caf\xEF\xBF\xBD"},
      {"<p>x</p>", {{2}, "7bit", "utf-8", true}, "<p>x</p>"},
  };
  for (const auto& c : cas) EXPECT_EQ(decoder_extrait(c.donnees, c.partie), c.attendu) << c.donnees;
  // An extract is capped at 1000. In ASCII, bytes and characters have the same count, so this does
  // not tell which of the two is limited.
  std::string long_texte(5000, 'a');
  EXPECT_EQ(decoder_extrait(long_texte, {{1}, "7bit", "utf-8", false}).size(), 1000u);
}

TEST(LectureListe, PageEtRecherche) {
  EXPECT_EQ(taille_page(0), 1u);
  EXPECT_EQ(taille_page(37), 37u);
  EXPECT_EQ(taille_page(500), 200u);
  // Trimming alone would leave the \x01; control characters go too, and an empty result counts as
  // no search.
  EXPECT_EQ(nettoyer_recherche(std::string(" \t\r\n \x01 ")), std::nullopt);
  EXPECT_EQ(nettoyer_recherche(std::string("\xC2\xA0 fac\x07ture\xC2\x85 ")), "facture");
  EXPECT_EQ(nettoyer_recherche(std::nullopt), std::nullopt);
}

TEST(LectureListe, JoursEtPeriodes) {
  // The outer result says whether the text was readable, the inner optional whether a date was
  // given, so a blank text is a success without a date.
  EXPECT_EQ(*lire_date_jour(" 2025-03-05 "), Jour{year(2025) / 3 / 5});
  EXPECT_EQ(*lire_date_jour("  "), std::nullopt);
  // February 30 has the right form but is no calendar day; the others break the form itself.
  for (const char* illisible : {"2025-02-30", "05/03/2025", "2025-03-05x", "2025--05", "-2025-03-05"}) {
    auto r = lire_date_jour(std::string(illisible));
    ASSERT_FALSE(r.has_value()) << illisible;
    EXPECT_EQ(r.error(), "requete_invalide: La date choisie est illisible.");
  }
  auto avant = verifier_periode(PeriodeDto{"2025-03-10", "2025-03-01", std::nullopt});
  ASSERT_FALSE(avant.has_value());
  EXPECT_EQ(avant.error(), "requete_invalide: La période finit avant de commencer.");
  EXPECT_TRUE(verifier_periode(PeriodeDto{"2025-03-10", "2025-03-10", std::nullopt}).has_value());
  // Offsets are limited to 14 hours either way, not refused: 900 minutes becomes 840.
  EXPECT_EQ(verifier_periode(PeriodeDto{std::nullopt, std::nullopt, 900})->decalage_minutes, 840);
  EXPECT_EQ(verifier_periode(PeriodeDto{std::nullopt, std::nullopt, -900})->decalage_minutes, -840);

  // The array form is positional (start, end, offset) with null for an absent value; the object
  // form goes by name and ignores unknown keys.
  auto tableau = lire_periode_json(Json::parse(R"(["2025-03-01", null, 60])"));
  ASSERT_TRUE(tableau.has_value());
  EXPECT_EQ(tableau->du, "2025-03-01");
  EXPECT_FALSE(tableau->au.has_value());
  EXPECT_EQ(tableau->decalageMinutes, 60);
  auto objet = lire_periode_json(Json::parse(R"({"au":"2025-01-01","autre":1})"));
  ASSERT_TRUE(objet.has_value());
  EXPECT_EQ(objet->au, "2025-01-01");
  EXPECT_FALSE(lire_periode_json(Json::parse(R"(["a", null])")).has_value());
  EXPECT_FALSE(lire_periode_json(Json::parse(R"({"du":5})")).has_value());
}

TEST(LectureListe, CommandeDeRecherche) {
  struct Cas {
    std::optional<std::string> texte;
    std::optional<Jour> du, au;
    std::string attendu;
  };
  // IMAP's BEFORE excludes its date while the end of the period is included, so the following day
  // is sent: March 31 gives 1-Apr, and February 28, 2024 gives the leap day. After 9999-12-31 the
  // year would need five digits, and the bound is left out.
  const Cas cas[] = {
      {std::nullopt, std::nullopt, std::nullopt, "UID SEARCH ALL"},
      {std::string(""), std::nullopt, std::nullopt, "UID SEARCH ALL"},
      {"facture", year(2025) / 3 / 1, year(2025) / 3 / 31,
       "UID SEARCH SINCE 1-Mar-2025 BEFORE 1-Apr-2025 TEXT \"facture\""},
      {std::nullopt, std::nullopt, year(2024) / 12 / 31, "UID SEARCH BEFORE 1-Jan-2025"},
      {std::nullopt, std::nullopt, year(2024) / 2 / 28, "UID SEARCH BEFORE 29-Feb-2024"},
      {std::nullopt, std::nullopt, year(9999) / 12 / 31, "UID SEARCH ALL"},
      {"a\"b\\c", std::nullopt, std::nullopt, "UID SEARCH TEXT \"a\\\"b\\\\c\""},
      // Not ASCII: still a quoted string, never a literal.
      {"caf\xC3\xA9", std::nullopt, std::nullopt, "UID SEARCH TEXT \"caf\xC3\xA9\""},
  };
  for (const auto& c : cas) {
    auto r = commande_recherche(c.texte, c.du, c.au);
    ASSERT_TRUE(r.has_value()) << c.attendu;
    ASSERT_EQ(r->morceaux().size(), 1u) << c.attendu;
    EXPECT_EQ(r->morceaux()[0].texte, c.attendu);
  }
  // CR, LF and NUL cannot stand in a quoted string. The length 3 is explicit because a string
  // built from the bare pointer would stop at the NUL and hold just "a".
  for (std::string refuse : {std::string("a\nb"), std::string("a\rb"), std::string("a\0b", 3)}) {
    auto r = commande_recherche(refuse, std::nullopt, std::nullopt);
    ASSERT_FALSE(r.has_value());
    EXPECT_TRUE(r.error().starts_with("requete_invalide: ")) << r.error();
  }
}

}  // namespace
}  // namespace velto::mail
