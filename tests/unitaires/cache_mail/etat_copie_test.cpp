// The state, settings, emptying and per-box duration of the mail copy, and the
// estimate's arithmetic, on a copy of a temporary folder.
#include <gtest/gtest.h>

#include <fstream>
#include <limits>

#include "aide/cache_mail/aide_copie.hpp"
#include "cache_mail/etat_copie.hpp"
#include "cache_mail/marques.hpp"
#include "cache_mail/stockage.hpp"
#include "commun/fichiers.hpp"

namespace velto::cache_mail {
namespace {

using namespace essais;
namespace fs = std::filesystem;

// Expected refusal texts, compared in full: the first for a call made while no context is set, the
// second for a duration outside the accepted ones.
const std::string pas_prete(TEXTE_COPIE_PAS_PRETE);
const std::string inconnue(TEXTE_DUREE_INCONNUE);

// A folder of `boite` with `n` headers (uids 1..n), the first `avec_corps` with a body.
std::string remplir(Copie& k, const std::string& boite, const std::string& chemin, std::uint32_t n,
                    std::uint32_t avec_corps = 0) {
  // State row, headers and bodies all go under this one key, and the state row also carries the
  // box's fingerprint. The key is returned so that a case can reach the folder's row directly in
  // SQL.
  const std::string cle = empreinte_dossier(k, boite, chemin);
  EXPECT_TRUE(ecrire_etat_dossier(k, cle, empreinte_boite(k, boite), etat(boite, chemin)));
  std::vector<mail::MailHeaderDto> entetes;
  for (std::uint32_t u = 1; u <= n; ++u) entetes.push_back(entete(u));
  EXPECT_TRUE(ecrire_entetes(k, cle, entetes));
  // Callers keep `avec_corps` at or below `n`, so each body lands on a message whose header has
  // just been written.
  for (std::uint32_t u = 1; u <= avec_corps; ++u) EXPECT_TRUE(ecrire_corps(k, cle, u, corps(u)));
  return cle;
}

// No ContexteCopie is built here. Reading the state still answers, with zeros and no boxes even
// though one was named, while the calls that change or estimate something return an error.
TEST(EtatCopie, SansContexte) {
  EXPECT_EQ(ecrire_json(json_etat_copie(etat_copie({"zoe@velto.test"}))),
            R"({"disponible":false,"actif":false,"mois":0,"octets":0,"messages":0,"corps":0,)"
            R"("derniereSynchro":null,"enCours":false,"derniereErreur":null,"boites":[]})");
  // The duration is checked first, then the context.
  EXPECT_EQ(regler_copie(true, 2).error(), inconnue);
  EXPECT_EQ(regler_copie(true, 12).error(), pas_prete);
  EXPECT_EQ(vider_copie().error(), pas_prete);
  EXPECT_EQ(regler_duree_boite("zoe@velto.test", 5).error(), inconnue);
  EXPECT_EQ(regler_duree_boite("zoe@velto.test", 1).error(), pas_prete);
  EXPECT_EQ(estimer_copie("zoe@velto.test", 7).error(), inconnue);
  EXPECT_EQ(estimer_copie("zoe@velto.test", 0).error(), pas_prete);
}

TEST(EtatCopie, DureesAcceptees) {
  // 0 is a valid duration and means no limit in time, which is why it ranks above 12 wherever
  // durations are compared.
  for (std::uint32_t m : {1u, 3u, 6u, 12u, 0u}) EXPECT_TRUE(verifier_duree(m)) << m;
  for (std::uint32_t m : {2u, 4u, 24u, 4294967295u}) EXPECT_EQ(verifier_duree(m).error(), inconnue) << m;
}

TEST(EtatCopie, InstantRfc3339) {
  EXPECT_EQ(instant_rfc3339(0), "1970-01-01T00:00:00Z");
  // The input is in milliseconds and the fraction is dropped, not rounded: 1,700,000,000,999 ms
  // gives second 1,700,000,000, hence :20 and not :21.
  EXPECT_EQ(instant_rfc3339(1'700'000'000'999), "2023-11-14T22:13:20Z");
  EXPECT_EQ(instant_rfc3339(253'402'300'799'999), "9999-12-31T23:59:59Z");
  // One millisecond after the last instant of 9999. The year would need five digits, which RFC
  // 3339 cannot write, so there is no text at all.
  EXPECT_EQ(instant_rfc3339(253'402'300'800'000), std::nullopt);
  EXPECT_EQ(instant_rfc3339(std::numeric_limits<std::int64_t>::max()), std::nullopt);
}

// Boxes held in the copy and boxes only named, merged and sorted; a folder whose
// state no longer opens counts in the totals only.
TEST(EtatCopie, BoitesEtComptes) {
  ContexteCopie c;
  {
    Copie& k = c.ouvrir();
    remplir(k, "zoe@velto.test", "INBOX", 3, 1);
    remplir(k, "zoe@velto.test", "Archives", 1);
    remplir(k, "ana@velto.test", "INBOX", 2);
    const std::string casse = remplir(k, "ana@velto.test", "Cassé", 1);
    // One zero byte replaces the stored state, so the folder's row and its message remain but the
    // state can't be opened. The total is then 3 + 1 + 2 + 1 = 7 messages, while ana's box shows
    // 2.
    sqlite(c.base(), fmt::format("UPDATE dossiers SET etat = x'00' WHERE cle = '{}'", casse));
  }
  ASSERT_TRUE(regler_duree_boite("zoe@velto.test", 3));
  // The first address is trimmed and lower-cased before the merge, so it joins the stored zoe box:
  // three boxes come out, not four.
  const EtatCopie e = etat_copie({"  Zoe@Velto.TEST ", "nouveau@velto.test"});
  EXPECT_TRUE(e.disponible);
  EXPECT_EQ(e.messages, 7u);
  EXPECT_EQ(e.corps, 1u);
  EXPECT_GT(e.octets, 0u);
  ASSERT_EQ(e.boites.size(), 3u);
  EXPECT_EQ(e.boites[0].adresse, "ana@velto.test");
  EXPECT_EQ(e.boites[0].mois, 12u);
  EXPECT_EQ(e.boites[0].messages, 2u);
  // A box that is named but holds nothing takes the global duration, 12, with every count at zero.
  EXPECT_EQ((e.boites[1]), (EtatBoiteCopie{"nouveau@velto.test", 12, 0, 0, 0}));
  EXPECT_EQ(e.boites[2].adresse, "zoe@velto.test");
  EXPECT_EQ(e.boites[2].mois, 3u);
  // INBOX and Archives are added up for the box: 3 + 1 headers.
  EXPECT_EQ(e.boites[2].messages, 4u);
  EXPECT_EQ(e.boites[2].corps, 1u);
  EXPECT_GT(e.boites[2].octets, e.boites[0].octets);

  // Switched off: nothing read from the database, each given box once per
  // occurrence with the global duration, the files still measured.
  c.contexte().reglages.prendre()->actif = false;
  // The setting was changed in memory on purpose: going through regler_copie would have erased the
  // files, leaving no size to compare.
  const EtatCopie inactif = etat_copie({"zoe@velto.test", "Zoe@velto.test"});
  EXPECT_EQ(inactif.messages, 0u);
  EXPECT_EQ(inactif.octets, e.octets);
  // The 3 months stored for zoe are not read here, so both entries show 12.
  EXPECT_EQ(inactif.boites, (std::vector<EtatBoiteCopie>{{"zoe@velto.test", 12}, {"zoe@velto.test", 12}}));
}

TEST(EtatCopie, SansBaseRienNEstCree) {
  ContexteCopie c;
  *c.contexte().derniere_synchro.prendre() = 1'700'000'000'123;
  *c.contexte().derniere_erreur.prendre() = "zoe@velto.test : panne";
  const EtatCopie e = etat_copie({"zoe@velto.test"});
  // Asking for the state must not create the database. The last synchronisation and the last error
  // come from the context, so they are reported without one.
  EXPECT_FALSE(fs::exists(c.base()));
  EXPECT_EQ(e.derniere_synchro, "2023-11-14T22:13:20Z");
  EXPECT_EQ(e.derniere_erreur, "zoe@velto.test : panne");
  EXPECT_EQ(e.boites, (std::vector<EtatBoiteCopie>{{"zoe@velto.test", 12}}));
}

TEST(EtatCopie, ArretEfface) {
  ContexteCopie c;
  remplir(c.ouvrir(), "zoe@velto.test", "INBOX", 2, 2);
  // Both side files are made by hand so that they surely exist, whatever SQLite has left on disk;
  // otherwise the check that they are gone could pass for nothing.
  for (const char* suffixe : {"-wal", "-shm"}) std::ofstream(c.base().string() + suffixe) << "x";
  *c.contexte().derniere_synchro.prendre() = 1'700'000'000'000;
  // Taken before the stop: the number has to rise with the erasure, because readers that began
  // earlier compare theirs with it to learn that their copy is gone.
  const auto g = c.contexte().generation.load();
  auto r = regler_copie(false, 6);
  ASSERT_TRUE(r) << r.error();
  // The answer describes the copy after the erasure: the synchronisation time set above is null
  // again and the counts are zero.
  EXPECT_EQ(ecrire_json(json_etat_copie(*r)),
            R"({"disponible":true,"actif":false,"mois":6,"octets":0,"messages":0,"corps":0,)"
            R"("derniereSynchro":null,"enCours":false,"derniereErreur":null,"boites":[]})");
  for (const char* suffixe : {"", "-wal", "-shm"}) EXPECT_FALSE(fs::exists(c.base().string() + suffixe)) << suffixe;
  EXPECT_EQ(*lire_fichier(c.dossier() / "reglages.json"), "{\n  \"actif\": false,\n  \"mois\": 6\n}");
  EXPECT_GT(c.contexte().generation.load(), g);
  EXPECT_TRUE(*c.contexte().reveil.prendre());

  // A refused duration changes nothing, on disk or in memory.
  EXPECT_EQ(regler_copie(true, 2).error(), inconnue);
  // Reglages lists the months first and the switch second, the reverse of the order in the file.
  EXPECT_EQ(*c.contexte().reglages.prendre(), (Reglages{6, false}));
  EXPECT_EQ(*lire_fichier(c.dossier() / "reglages.json"), "{\n  \"actif\": false,\n  \"mois\": 6\n}");
}

TEST(EtatCopie, ViderGardeLesReglages) {
  ContexteCopie c(Reglages{3, true});
  remplir(c.ouvrir(), "zoe@velto.test", "INBOX", 2, 1);
  *c.contexte().derniere_erreur.prendre() = "zoe@velto.test : panne";
  auto r = vider_copie();
  ASSERT_TRUE(r) << r.error();
  EXPECT_FALSE(fs::exists(c.base()));
  EXPECT_TRUE(r->actif);
  EXPECT_EQ(r->mois, 3u);
  EXPECT_EQ(r->messages, 0u);
  EXPECT_EQ(r->octets, 0u);
  EXPECT_TRUE(r->boites.empty());
  // Emptying removes the messages but leaves the last error in place.
  EXPECT_EQ(r->derniere_erreur, "zoe@velto.test : panne");
  // The settings given to ContexteCopie live in memory, and emptying does not write them out.
  EXPECT_FALSE(fs::exists(c.dossier() / "reglages.json"));
}

TEST(EtatCopie, ReglagesNonEcrits) {
  ContexteCopie c;
  fs::create_directories(c.dossier().parent_path());
  // A plain file at the folder's path makes its creation fail whatever rights the tests run with.
  std::ofstream(c.dossier()) << "un fichier à la place du dossier";
  auto r = regler_copie(false, 1);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().starts_with("Réglages du cache : ")) << r.error();
  // The failed write leaves the settings in memory at their defaults and wakes nobody, so memory
  // does not get ahead of the disk.
  EXPECT_EQ(*c.contexte().reglages.prendre(), Reglages{});
  EXPECT_FALSE(*c.contexte().reveil.prendre());
}

// The same rule for the global duration and for one box's.
TEST(EtatCopie, DemandeDeCompaction) {
  // Compaction is asked for when the new duration is shorter, with 0 counted as the longest: 0→12
  // asks for it, 6→0 does not, and equal values do not.
  const struct {
    std::uint32_t avant, apres;
    bool demandee;
  } cas[] = {{12, 3, true}, {0, 12, true}, {6, 1, true}, {3, 12, false}, {6, 0, false}, {3, 3, false}, {0, 0, false}};
  for (const auto& k : cas) {
    EXPECT_EQ(compaction_demandee(k.avant, k.apres), k.demandee) << k.avant << "→" << k.apres;
    ContexteCopie c(Reglages{k.avant, true});
    c.ouvrir();
    ASSERT_TRUE(regler_copie(true, k.apres));
    // The exchange also clears the flag, so the check for a single box below starts from false.
    EXPECT_EQ(c.contexte().a_compacter.exchange(false), k.demandee) << k.avant << "→" << k.apres;
    // One box: its previous duration is the global one until it has its own row.
    c.contexte().reglages.prendre()->mois = k.avant;
    // The global duration was put back to `avant` first. For 12→3 it would otherwise already be 3,
    // and 3→3 asks for nothing.
    ASSERT_TRUE(regler_duree_boite("zoe@velto.test", k.apres));
    EXPECT_EQ(c.contexte().a_compacter.exchange(false), k.demandee) << "boîte " << k.avant << "→" << k.apres;
  }
}

TEST(EtatCopie, DureeDUneBoite) {
  ContexteCopie c;
  c.ouvrir();
  auto r = regler_duree_boite("  Zoe@Velto.test", 3);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->boites, (std::vector<EtatBoiteCopie>{{"zoe@velto.test", 3}}));
  // Setting a duration also counts as a change of the box.
  EXPECT_GT(dernier_changement("zoe@velto.test"), 0);
  EXPECT_TRUE(*c.contexte().reveil.prendre());
  // The row is keyed by the box's fingerprint, never by its address.
  EXPECT_EQ(sqlite(c.base(), "SELECT COUNT(*) FROM durees WHERE boite LIKE '%zoe%'"), "0\n");
  EXPECT_EQ(sqlite(c.base(), "SELECT mois FROM durees"), "3\n");

  // Switched off: the row is stored all the same, the state shows the global duration.
  c.contexte().reglages.prendre()->actif = false;
  r = regler_duree_boite("zoe@velto.test", 1);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->boites, (std::vector<EtatBoiteCopie>{{"zoe@velto.test", 12}}));
  // A single line of output: the new duration replaced the row holding 3 instead of adding a
  // second one.
  EXPECT_EQ(sqlite(c.base(), "SELECT mois FROM durees"), "1\n");
}

TEST(EtatCopie, MoyenneDeLEstimation) {
  const auto boite = [](std::uint64_t messages, std::uint64_t octets) {
    return EtatBoiteCopie{"zoe@velto.test", 0, messages, 0, octets};
  };
  const EtatBoiteCopie autre{"ana@velto.test", 0, 951, 0, 951 * 1000};
  // The box's own average is used from 50 messages. With 49, the average over all boxes serves:
  // (196,000 + 951,000) / 1000 = 1147. With 10 messages in all, the fixed 20,000 is used. The
  // division drops the remainder, 199 / 50 = 3, and the result is at least 1.
  const struct {
    const char* nom;
    std::vector<EtatBoiteCopie> stats;
    std::uint64_t moyenne;
  } cas[] = {
      {"rien en copie", {}, 20000},
      {"49 de la boîte sur 1000", {boite(49, 49 * 4000), autre}, (49 * 4000 + 951 * 1000) / 1000},
      {"50 de la boîte", {boite(50, 50 * 4000), autre}, 4000},
      {"10 en tout", {boite(4, 400), {"ana@velto.test", 0, 6, 0, 600}}, 20000},
      {"moyenne nulle", {boite(50, 0)}, 1},
      {"division entière", {boite(50, 50 * 3 + 49)}, 3},
  };
  for (const auto& k : cas) EXPECT_EQ(taille_moyenne(k.stats, "zoe@velto.test"), k.moyenne) << k.nom;
  EXPECT_EQ(produit_borne(120, 20000), 2'400'000u);
  // 2^32 × 2^32 is 2^64, one more than 64 bits hold. The product stops at the maximum, where a
  // plain multiplication would wrap to 0.
  EXPECT_EQ(produit_borne(std::uint64_t(1) << 32, std::uint64_t(1) << 32), 18446744073709551615u);
  // An unknown free space is written as null, which stays distinct from 0 bytes free.
  EXPECT_EQ(ecrire_json(json_estimation({120, 2'400'000, 0, std::nullopt})),
            R"({"messages":120,"octets":2400000,"octetsActuels":0,"placeLibre":null})");
}

}  // namespace
}  // namespace velto::cache_mail
