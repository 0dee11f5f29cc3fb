// The folder STATUS reading, the alert criteria, the period on the copy and
// the credential errors.
#include <gtest/gtest.h>

#include <limits>

#include "cache_mail/rafraichir.hpp"
#include "cache_mail/services.hpp"

namespace velto::cache_mail {
namespace {

using namespace std::chrono;

// Every refusal of lire_statut carries this same text, code before the colon included. The
// apostrophe is the typographic one, so a plain one would not compare equal.
const std::string illisible = "protocole: L’état du dossier est illisible.";

TEST(LireStatut, LignesLuesOuRefusees) {
  struct Cas {
    std::string texte;
    std::optional<StatutDossier> attendu;
  };
  // The STATUS keyword must be in capitals, but item names match in any case. UIDNEXT has to fit
  // in 32 bits: 4294967295 is read, 4294967296 refuses the line. HIGHESTMODSEQ is optional and 64
  // bits wide, and an unreadable value leaves it empty without refusing the rest.
  const Cas cas[] = {
      {"* STATUS INBOX (MESSAGES 10 UIDNEXT 11 UIDVALIDITY 3)\r\n", StatutDossier{10, 11, 3, std::nullopt}},
      // Dovecot's line on a selected folder comes first; the STATUS line is taken.
      {"* OK [HIGHESTMODSEQ 4] Highest\r\n* STATUS INBOX (MESSAGES 3 UIDNEXT 4 UIDVALIDITY 9 HIGHESTMODSEQ 4)\r\n",
       StatutDossier{3, 4, 9, 4}},
      {"* status INBOX (MESSAGES 10 UIDNEXT 11 UIDVALIDITY 3)\r\n", std::nullopt},
      {"* STATUS INBOX (messages 10 uidnext +11 UidValidity 3)", StatutDossier{10, 11, 3, std::nullopt}},
      // The items are those of the list that ends the line.
      {"* STATUS \"Projets (2024)\" (MESSAGES 1 UIDNEXT 2 UIDVALIDITY 5)\r\n", StatutDossier{1, 2, 5, std::nullopt}},
      {"* STATUS INBOX (MESSAGES 1 UIDNEXT 4294967296 UIDVALIDITY 5)\r\n", std::nullopt},
      {"* STATUS INBOX (MESSAGES 1 UIDNEXT 4294967295 UIDVALIDITY 5)\r\n", StatutDossier{1, 4294967295u, 5, {}}},
      {"* STATUS INBOX (MESSAGES 1 UIDNEXT 2 UIDVALIDITY 5 HIGHESTMODSEQ beaucoup)\r\n",
       StatutDossier{1, 2, 5, std::nullopt}},
      {"* STATUS INBOX (MESSAGES 1 UIDNEXT 2 UIDVALIDITY 5 HIGHESTMODSEQ 18446744073709551615)",
       StatutDossier{1, 2, 5, std::numeric_limits<std::uint64_t>::max()}},
      {"* STATUS INBOX (MESSAGES 1 UIDNEXT 2)\r\n", std::nullopt},
      {"* STATUS INBOX (MESSAGES 1 UIDNEXT - UIDVALIDITY 5)\r\n", std::nullopt},
      {"* STATUS INBOX MESSAGES 1 UIDNEXT 2 UIDVALIDITY 5\r\n", std::nullopt},
      {"* STATUS INBOX (UIDVALIDITY)\r\n", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cas) {
    auto r = lire_statut(c.texte);
    if (c.attendu) {
      ASSERT_TRUE(r) << c.texte << " → " << r.error();
      EXPECT_EQ(*r, *c.attendu) << c.texte;
    } else {
      ASSERT_FALSE(r) << c.texte;
      EXPECT_EQ(r.error(), illisible);
    }
  }
}

TEST(LireStatut, ValeurApresLaPremiereCorrespondance) {
  // A name in the last place has no value; a later match is not looked at.
  EXPECT_EQ(valeur_statut({"UIDNEXT", "x", "UIDNEXT", "7"}, "uidnext"), std::nullopt);
  EXPECT_EQ(valeur_statut({"MESSAGES", "2", "UIDNEXT"}, "UIDNEXT"), std::nullopt);
  // A sign needs at least one digit after it.
  EXPECT_EQ(valeur_statut({"UIDNEXT", "+"}, "UIDNEXT"), std::nullopt);
  // 2^64, one past the largest 64-bit value, is refused and not wrapped to 0.
  EXPECT_EQ(valeur_statut({"UIDNEXT", "18446744073709551616"}, "UIDNEXT"), std::nullopt);
  EXPECT_EQ(valeur_statut({"UIDNEXT", "+007"}, "UIDNEXT"), 7u);
}

TEST(CriteresAlertes, TexteParFormat) {
  // OR takes exactly two search keys in IMAP, so four criteria need three of them, all written in
  // front.
  const std::string urgences =
      R"(OR OR OR HEADER X-Priority "1" HEADER X-Priority "2" HEADER Importance "high" HEADER Priority "urgent")";
  EXPECT_EQ(urgences.size(), 102u);
  EXPECT_EQ(criteres_alertes(1), urgences);
  EXPECT_EQ(criteres_alertes(7), urgences);
  // Zero puts a fifth criterion first, joined to the whole urgent group by one more OR.
  EXPECT_EQ(criteres_alertes(0), R"(OR HEADER X-Velto-Alerte "" )" + urgences);
}

mail::Jour jour(int a, unsigned m, unsigned j) { return mail::Jour{year(a), month(m), day(j)}; }

TEST(BornesPeriode, DecalageEtBornesOuvertes) {
  const auto mini = std::numeric_limits<std::int64_t>::min(), maxi = std::numeric_limits<std::int64_t>::max();
  const std::int64_t cinq_mars = 1741132800;  // 2025-03-05T00:00:00Z
  struct Cas {
    mail::Periode periode;
    // Bounds in seconds since 1970, the start included and the end excluded.
    std::int64_t debut, fin;
  };
  // A positive offset lies east of UTC, so the local day starts earlier: at +60 minutes, 5 March
  // runs from 1741129200 to 1741215600. At −840 it starts 50,400 seconds after UTC midnight. The
  // end is the midnight after the last day; for the last day of the calendar type there is no such
  // date, and the end stays open.
  const Cas cas[] = {
      {{jour(2025, 3, 5), jour(2025, 3, 5), 60}, cinq_mars - 3600, cinq_mars + 86400 - 3600},
      {{jour(2025, 3, 5), jour(2025, 3, 5), -840}, cinq_mars + 840 * 60, cinq_mars + 86400 + 840 * 60},
      {{std::nullopt, std::nullopt, 60}, mini, maxi},
      {{jour(2025, 3, 5), std::nullopt, 0}, cinq_mars, maxi},
      {{std::nullopt, mail::Jour{year::max(), December, day(31)}, 0}, mini, maxi},
  };
  // Open bounds stay at the exact limits of the type even with an offset of 60, since subtracting
  // 3600 from the minimum would overflow.
  for (const auto& c : cas) EXPECT_EQ(bornes_periode(c.periode), std::pair(c.debut, c.fin));
}

TEST(DansPeriode, DateDuMessage) {
  const mail::Periode utc1{jour(2025, 3, 5), jour(2025, 3, 5), 60};
  const mail::Periode utc{jour(2025, 3, 5), jour(2025, 3, 5), 0};
  // 23:30 UTC on the 4th is 00:30 on the 5th at UTC+1, inside the day there but outside it at
  // offset 0.
  EXPECT_TRUE(dans_periode(utc1, "2025-03-04T23:30:00Z"));
  EXPECT_FALSE(dans_periode(utc, "2025-03-04T23:30:00Z"));
  // This is midnight on the 6th at UTC+1, exactly the excluded end.
  EXPECT_FALSE(dans_periode(utc1, "2025-03-05T23:00:00Z"));
  // A date that can't be read lets the message through, so a period does not hide it.
  EXPECT_TRUE(dans_periode(utc, "mardi dernier"));
  EXPECT_TRUE(dans_periode({}, "2001-01-01T00:00:00Z"));
}

TEST(ErreurIdentifiants, CodesDeMotDePasse) {
  EXPECT_TRUE(erreur_identifiants("identifiants_refuses: La messagerie refuse ce mot de passe."));
  EXPECT_TRUE(erreur_identifiants("secret_absent: Aucun mot de passe."));
  EXPECT_FALSE(erreur_identifiants("reseau: Le serveur de messagerie ne répond pas. "));
  // The start of a known code is not enough; the code has to be there in full.
  EXPECT_FALSE(erreur_identifiants("identifiants"));
  EXPECT_FALSE(erreur_identifiants(""));
}

}  // namespace
}  // namespace velto::cache_mail
