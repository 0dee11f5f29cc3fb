// The MIME reader with the program's own charset, date and name rules.
#include <gtest/gtest.h>

#include "mail/lecture/lecture_mime.hpp"

namespace velto::mail {
namespace {

TEST(LectureMime, TexteEnteteDecodeEnUtf8) {
  struct Cas {
    const char* brut;
    const char* attendu;
  };
  const Cas cas[] = {
      {"=?iso-8859-1?Q?J=E9r=F4me?=", "J\xC3\xA9r\xC3\xB4me"},
      {"=?windows-1252?Q?=93guillemets=94_=80?=", "\xE2\x80\x9Cguillemets\xE2\x80\x9D \xE2\x82\xAC"},
      {"=?UTF-8?B?w6l0w6k=?= =?UTF-8?B?IGQnaGl2ZXI=?=", "\xC3\xA9t\xC3\xA9 d'hiver"},
      // a character cut across two adjacent words of one charset
      {"=?utf-8?Q?caf=C3?= =?utf-8?Q?=A9?=", "caf\xC3\xA9"},
      // an unknown charset is read as UTF-8, bad bytes replaced
      {"=?x-inconnu?Q?J=E9r=C3=B4me?=", "J\xEF\xBF\xBDr\xC3\xB4me"},
      // raw 8-bit bytes are UTF-8 or U+FFFD, never Latin-1
      {"caf\xE9 cr\xC3\xA8me", "caf\xEF\xBF\xBD cr\xC3\xA8me"},
      {"texte =?bogus sans mot", "texte =?bogus sans mot"},
  };
  for (const auto& c : cas) EXPECT_EQ(decoder_texte_entete(c.brut), c.attendu) << c.brut;
}

TEST(LectureMime, ListesAdresses) {
  auto a = lire_liste_adresses("<seul@exemple.test>, \"Marie\" <marie@exemple.test>");
  ASSERT_EQ(a.size(), 2u);
  EXPECT_FALSE(a[0].nom.has_value());  // no display name: none, not ""
  EXPECT_EQ(a[0].email, "seul@exemple.test");
  EXPECT_EQ(a[1].nom, "Marie");

  auto g = lire_liste_adresses("Equipe: un@exemple.test, deux@exemple.test;, trois@exemple.test");
  ASSERT_EQ(g.size(), 3u);
  EXPECT_EQ(g[0].email, "un@exemple.test");
  EXPECT_EQ(g[2].email, "trois@exemple.test");

  auto n = lire_liste_adresses("=?x-inconnu?Q?Ren=E9?= <rene@exemple.test>");
  ASSERT_EQ(n.size(), 1u);
  EXPECT_EQ(n[0].nom, "Ren\xEF\xBF\xBD");

  auto latin = lire_liste_adresses("=?iso-8859-1?Q?Ren=E9?= <rene@exemple.test>");
  ASSERT_EQ(latin.size(), 1u);
  EXPECT_EQ(latin[0].nom, "Ren\xC3\xA9");

  EXPECT_TRUE(lire_liste_adresses("").empty());
}

TEST(LectureMime, DatesEntete) {
  struct Cas {
    const char* brut;
    std::optional<std::string> attendu;
  };
  const Cas cas[] = {
      {"Tue, 5 Mar 2024 10:00:00 +0100", "2024-03-05T09:00:00Z"},
      {"5 Mar 24 10:00:00 +0000", "2024-03-05T10:00:00Z"},
      {"5 March 99 10:00:00 GMT", "1999-03-05T10:00:00Z"},
      {"5 Mar 2024 10:00:00 EST", "2024-03-05T15:00:00Z"},
      {"Wed, 5 Mar 1969 10:00:00 +0000", std::nullopt},
      {"1 Jan 1500 00:00:00 +0000", std::nullopt},
      {"pas une date", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cas) {
    auto s = lire_date_entete(c.brut);
    if (!c.attendu) {
      EXPECT_FALSE(s.has_value()) << c.brut;
    } else {
      ASSERT_TRUE(s.has_value()) << c.brut;
      EXPECT_EQ(date_rfc3339(*s), *c.attendu) << c.brut;
    }
  }
}

TEST(LectureMime, CorpsEtJeuxDeCaracteres) {
  const std::string message =
      "Subject: x\r\nMIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=\"b\"\r\n\r\n"
      "--b\r\nContent-Type: text/plain; charset=iso-8859-1\r\nContent-Transfer-Encoding: quoted-printable\r\n\r\n"
      "caf=E9\r\n"
      "--b\r\nContent-Type: text/plain; charset=x-inconnu\r\nContent-Transfer-Encoding: 8bit\r\n\r\n"
      "caf\xE9 cr\xC3\xA8me\r\n"
      "--b\r\nContent-Type: application/pdf\r\nContent-Disposition: attachment;\r\n"
      " filename*=utf-8''r%C3%A9sum%C3%A9.pdf\r\nContent-Transfer-Encoding: base64\r\n\r\nJVBERi0=\r\n"
      "--b--\r\n";
  auto m = analyser_mime(message);
  ASSERT_TRUE(m.has_value());
  auto e = m->racine.enfants();
  ASSERT_EQ(e.size(), 3u);
  EXPECT_EQ(e[0].texte(), "caf\xC3\xA9");
  // GMime would drop the bad byte; the program shows where it was.
  EXPECT_EQ(e[1].texte(), "caf\xEF\xBF\xBD cr\xC3\xA8me");
  EXPECT_EQ(e[2].corps_decode(), "%PDF-");
  EXPECT_EQ(e[2].nom_de_fichier(), "r\xC3\xA9sum\xC3\xA9.pdf");
  EXPECT_EQ(e[2].type_media(), "application/pdf");
}

TEST(LectureMime, BlocEntetesIllisibleDonneRien) {
  EXPECT_TRUE(lire_bloc_entetes("").empty());
  auto champs = lire_bloc_entetes("Subject: un\r\n sujet plie\r\nX-Priority: 1\r\n\r\n");
  EXPECT_EQ(premiere_valeur(champs, "subject"), "un sujet plie");
  EXPECT_EQ(premiere_valeur(champs, "X-PRIORITY"), "1");
}

// Header blocks of a message list give the fields a whole-message read gives:
// the Content-* fields after the others and only the first of each name,
// folding undone, odd lines passed over, nothing after the blank line.
TEST(LectureMime, BlocEntetesCommeUnMessageEntier) {
  auto forme = [](const ChampsEntetes& cs) {
    std::string r;
    for (const auto& c : cs) r += c.nom + "=" + c.valeur + "|";
    return r;
  };
  struct Cas {
    std::string bloc, attendu;
  } cas[] = {
      {"Content-Type: text/plain\r\nSubject: x\r\ncontent-type: text/html\r\nContent-ID: <i>\r\nX: 1\r\nX: 2\r\n\r\n",
       "Subject=x|X=1|X=2|Content-Type=text/plain|Content-ID=<i>|"},
      {"X-A:sans\r\n\tplie  \r\n c\r\nX-B: \r\n\r\nFrom: corps\r\n", "X-A=sans\tplie   c|X-B=|"},
      {"Subject: a\nFrom: b@c\n", "Subject=a|From=b@c|"},
      {"Subject : avant\r\nsans deux-points\r\nFrom: b@c\r\n\r\n", "Subject=avant|From=b@c|"},
      {"From b@c Mon Jan  1 00:00:00 2024\r\nSubject: a\r\n\r\n", "Subject=a|"},
      {"X: a\rb\r\n\r\n", "X=ab|"},
  };
  for (const auto& c : cas) EXPECT_EQ(forme(lire_bloc_entetes(c.bloc)), c.attendu) << c.bloc;
}

}  // namespace
}  // namespace velto::mail
