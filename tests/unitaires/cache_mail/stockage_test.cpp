// The rows of the mail copy, read back and tampered with through the sqlite3
// command.
#include "cache_mail/stockage.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <map>
#include <sstream>
#include <tuple>

#include "aide/cache_mail/aide_copie.hpp"
#include "cache_mail/fenetre.hpp"
#include "cache_mail/installation.hpp"
#include "commun/crypto.hpp"
#include "comptes/oubli.hpp"

namespace velto::cache_mail {
namespace {

using namespace essais;
namespace fs = std::filesystem;

constexpr std::string_view BOITE = "zoe@velto.test";

unsigned mode(const fs::path& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0 ? st.st_mode & 0777 : 0;
}

// Flips the lowest bit of the 20th byte of one blob.
void retourner_octet(const fs::path& base, std::string_view table, std::string_view colonne, std::string_view ou) {
  std::string hex = sqlite(base, fmt::format("SELECT hex({}) FROM {} WHERE {}", colonne, table, ou));
  ASSERT_GT(hex.size(), 40u);
  hex.resize(hex.find('\n'));
  char& c = hex[39];
  c = "0123456789ABCDEF"[(std::string_view("0123456789ABCDEF").find(c)) ^ 1];
  sqlite(base, fmt::format("UPDATE {} SET {} = X'{}' WHERE {}", table, colonne, hex, ou));
}

TEST(CopieStockage, BaseSchemaEtDroits) {
  ContexteCopie c;
  Copie& copie = c.ouvrir();
  ASSERT_TRUE(ecrire_entetes(copie, "k", {entete(1)}));
  EXPECT_EQ(mode(c.dossier()), 0700u);
  for (std::string_view f : {"", "-wal", "-shm"}) EXPECT_EQ(mode(c.base().string() + std::string(f)), 0600u) << f;
  EXPECT_EQ(sqlite(c.base(), "SELECT sql FROM sqlite_master ORDER BY name"),
            "CREATE TABLE dossiers (\n    cle TEXT PRIMARY KEY,\n    boite TEXT NOT NULL,\n    etat BLOB NOT NULL\n)\n"
            "CREATE TABLE durees (\n    boite TEXT PRIMARY KEY,\n    mois INTEGER NOT NULL\n)\n"
            "CREATE TABLE listes (\n    boite TEXT PRIMARY KEY,\n    dossiers BLOB NOT NULL\n)\n"
            "CREATE TABLE messages (\n    dossier TEXT NOT NULL,\n    uid INTEGER NOT NULL,\n"
            "    date INTEGER NOT NULL,\n    entete BLOB NOT NULL,\n    corps BLOB,\n"
            "    essais INTEGER NOT NULL DEFAULT 0,\n    PRIMARY KEY (dossier, uid)\n) WITHOUT ROWID\n"
            "\n\n\n");  // the primary keys' own indexes
  auto s = copie.base.preparer("PRAGMA journal_mode");
  ASSERT_TRUE((*s)->pas());
  EXPECT_EQ((*s)->texte(0), "wal");
  auto fk = copie.base.preparer("PRAGMA foreign_keys");
  ASSERT_TRUE((*fk)->pas());
  EXPECT_EQ((*fk)->entier(0), 1);
}

// A pass over many rows runs with the page cache held small, and the
// connection gets its own size back whether the work succeeded or not.
TEST(CopieStockage, PassageAvecPeuDePages) {
  ContexteCopie c;
  Copie& copie = c.ouvrir();
  auto taille = [&] {
    auto s = copie.base.preparer("PRAGMA cache_size");
    EXPECT_TRUE(s && (*s)->pas());
    return (*s)->entier(0);
  };
  ASSERT_TRUE(copie.base.executer_lot("PRAGMA cache_size = -3000"));
  for (bool reussit : {true, false}) {
    std::int64_t pendant = 0;
    auto r = copie.base.en_passage(16, [&]() -> Resultat<void> {
      pendant = taille();
      if (reussit) return {};
      return std::unexpected(std::string("échec du travail"));
    });
    EXPECT_EQ(pendant, 16) << reussit;
    EXPECT_EQ(taille(), -3000) << reussit;
    EXPECT_EQ(r ? std::string("réussi") : r.error(), reussit ? "réussi" : "échec du travail");
  }
}

// A blob moved to another row, or with one byte flipped, does not open:
// row readers skip it, single readers answer the one text.
TEST(CopieStockage, BlobsDeplacesOuAlteres) {
  ContexteCopie c;
  Copie& copie = c.ouvrir();
  const std::string k = empreinte_dossier(copie, BOITE, "INBOX");
  const std::string b = empreinte_boite(copie, BOITE);
  ASSERT_TRUE(ecrire_entetes(copie, k, {entete(1), entete(2), entete(3)}));
  ASSERT_TRUE(ecrire_corps(copie, k, 3, corps(3)));
  ASSERT_TRUE(ecrire_etat_dossier(copie, k, b, etat()));
  ASSERT_TRUE(copier_liste_dossiers(copie, b, {{"INBOX", "/", {}, true, 3, 1}}));

  sqlite(c.base(), "UPDATE messages SET entete = (SELECT entete FROM messages WHERE uid = 1) WHERE uid = 2");
  auto entetes = entetes_dossier(copie, k);
  ASSERT_TRUE(entetes);
  EXPECT_EQ(entetes->size(), 2u);
  EXPECT_TRUE(entetes->contains(1) && entetes->contains(3));
  EXPECT_EQ(lire_entete_copie(copie, k, 2).error(), "Une copie de message est illisible.");

  // One byte flipped in each kind of blob.
  for (auto [table, colonne, ou] : {std::tuple{"messages", "entete", "uid = 1"}, {"messages", "corps", "uid = 3"},
                                    {"dossiers", "etat", "1"}, {"listes", "dossiers", "1"}})
    retourner_octet(c.base(), table, colonne, ou);
  EXPECT_EQ(lire_entete_copie(copie, k, 1).error(), "Une copie de message est illisible.");
  EXPECT_EQ(entetes_dossier(copie, k)->size(), 1u);
  EXPECT_EQ(lire_corps_stocke(copie, k, 3).error(), "Une copie de message est illisible.");
  EXPECT_EQ(etat_dossier_copie(copie, k).error(), "Une copie de message est illisible.");
  EXPECT_TRUE(dossiers_copies(copie, b)->empty());
  EXPECT_EQ(liste_dossiers_copiee(BOITE), std::nullopt);
}

TEST(CopieStockage, EntetesReecritsEtCorps) {
  ContexteCopie c;
  Copie& copie = c.ouvrir();
  ASSERT_TRUE(ecrire_entetes(copie, "k", {entete(5, "2025-03-05T10:00:00Z", "Avant")}));
  ASSERT_TRUE(ecrire_corps(copie, "k", 5, corps(5, "Texte gardé")));
  sqlite(c.base(), "UPDATE messages SET essais = 3");
  // Written again: date and header replaced, body and attempts kept.
  ASSERT_TRUE(ecrire_entetes(copie, "k", {entete(5, "2025-03-06T00:00:00+01:00", "Après")}));
  EXPECT_EQ(sqlite(c.base(), "SELECT uid, date, essais, corps IS NOT NULL FROM messages"), "5|1741215600|3|1\n");
  EXPECT_EQ((*lire_entete_copie(copie, "k", 5))->subject, "Après");
  EXPECT_EQ((*lire_corps_stocke(copie, "k", 5))->text, "Texte gardé");
  // A body for a uid without a row: success, nothing stored.
  ASSERT_TRUE(ecrire_corps(copie, "k", 6, corps(6)));
  ASSERT_TRUE(ecrire_corps(copie, "j", 5, corps(5)));
  EXPECT_EQ(sqlite(c.base(), "SELECT count(*) FROM messages"), "1\n");
  EXPECT_EQ(*lire_corps_stocke(copie, "k", 6), std::nullopt);
  // A body stored again resets the attempts.
  ASSERT_TRUE(ecrire_corps(copie, "k", 5, corps(5)));
  EXPECT_EQ(sqlite(c.base(), "SELECT essais FROM messages"), "0\n");
}

TEST(CopieStockage, DatesEtOrdreDesUids) {
  const struct {
    const char* date;
    std::optional<std::int64_t> secondes;
  } dates[] = {
      {"2025-03-05T10:00:00Z", 1741168800},
      {"2025-03-05t10:00:00z", 1741168800},
      {"2025-03-05 10:00:00.25+02:00", 1741161600},
      {"1970-01-01T00:00:00-00:30", 1800},
      {"2024-02-29T23:59:60Z", 1709251200},
      {"2025-02-29T10:00:00Z", std::nullopt},
      {"2025-03-05", std::nullopt},
      {"2025-03-05T10:00:00", std::nullopt},
      {"Wed, 5 Mar 2025 10:00:00 +0000", std::nullopt},
      {"2025-03-05T10:00:00Z ", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& d : dates) EXPECT_EQ(secondes_rfc3339(d.date), d.secondes) << d.date;

  ContexteCopie c;
  Copie& copie = c.ouvrir();
  ASSERT_TRUE(ecrire_entetes(copie, "k",
                             {entete(1, "2025-01-01T00:00:00Z"), entete(2, "pas une date"), entete(3, "2025-01-01T00:00:00Z"),
                              entete(4, "1970-01-01T00:00:01Z"), entete(5, "2026-01-01T00:00:00Z"), entete(6, "")}));
  ASSERT_TRUE(ecrire_entetes(copie, "j", {entete(9)}));
  EXPECT_EQ(*uids_dossier(copie, "k"), (std::vector<std::uint32_t>{5, 3, 1, 4, 6, 2}));
  EXPECT_EQ(sqlite(c.base(), "SELECT date FROM messages WHERE uid = 2"), "0\n");
  EXPECT_TRUE(uids_dossier(copie, "vide")->empty());
  sqlite(c.base(), "INSERT INTO messages (dossier, uid, date, entete) VALUES ('k', 4294967296, 0, X'00')");
  EXPECT_FALSE(uids_dossier(copie, "k"));
  EXPECT_FALSE(entetes_dossier(copie, "k"));
}

// A batch is one transaction: a failing header or statement leaves nothing.
TEST(CopieStockage, LotsEntiersOuRien) {
  ContexteCopie c;
  Copie& copie = c.ouvrir();
  const auto g = c.contexte().generation.load();
  {
    TiragesEnEchecPourEssais un_seul(1);  // the second header gets no nonce
    auto r = inserer_entetes(g, "k", {entete(1), entete(2), entete(3)});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "Tirage aléatoire impossible.");
  }
  EXPECT_EQ(sqlite(c.base(), "SELECT count(*) FROM messages"), "0\n");

  ASSERT_TRUE(inserer_entetes(g, "k", {entete(1), entete(2), entete(3)}));
  sqlite(c.base(), "CREATE TRIGGER refus BEFORE DELETE ON messages WHEN old.uid = 2 "
                   "BEGIN SELECT RAISE(ABORT, 'suppression refusée'); END");
  auto r = supprimer_messages_copie(g, "k", {1, 2, 3});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "protocole: Copie des mails illisible : suppression refusée");
  EXPECT_EQ(sqlite(c.base(), "SELECT uid FROM messages ORDER BY uid"), "1\n2\n3\n");
  // The connection is usable again after the rollback.
  ASSERT_TRUE(supprimer_messages_copie(g, "k", {1, 3, 7}));
  EXPECT_EQ(sqlite(c.base(), "SELECT uid FROM messages"), "2\n");

  sqlite(c.base(), "CREATE TRIGGER refus_dossier BEFORE DELETE ON dossiers BEGIN SELECT RAISE(ABORT, 'non'); END");
  ASSERT_TRUE(ecrire_etat_dossier(copie, "k", "b", etat()));
  EXPECT_FALSE(supprimer_dossier_copie(copie, "k"));
  EXPECT_EQ(sqlite(c.base(), "SELECT count(*) FROM messages; SELECT count(*) FROM dossiers"), "1\n1\n");
}

TEST(CopieStockage, EtatsDeDossier) {
  ContexteCopie c;
  Copie& copie = c.ouvrir();
  EXPECT_EQ(*etat_dossier_copie(copie, "k"), std::nullopt);
  const auto g = c.contexte().generation.load();
  ASSERT_TRUE(enregistrer_etat_dossier(g, "k", "b1", etat()));
  auto autre = etat("zoe@velto.test", "Projets");
  autre.uidnext = 50;
  // Written again: the state is replaced and the row keeps its box.
  ASSERT_TRUE(enregistrer_etat_dossier(g, "k", "b2", autre));
  EXPECT_EQ(**etat_dossier_copie(copie, "k"), autre);
  EXPECT_EQ(sqlite(c.base(), "SELECT boite FROM dossiers"), "b1\n");
  // A state sealed for another folder is an error, not an absent state.
  sqlite(c.base(), "INSERT INTO dossiers (cle, boite, etat) SELECT 'j', boite, etat FROM dossiers WHERE cle = 'k'");
  EXPECT_EQ(etat_dossier_copie(copie, "j").error(), "Une copie de message est illisible.");
  auto lus = dossiers_copies(copie, "b1");
  ASSERT_TRUE(lus);
  ASSERT_EQ(lus->size(), 1u);
  EXPECT_EQ((*lus)[0].first, "k");
}

TEST(CopieStockage, SuppressionDUnDossier) {
  ContexteCopie c;
  Copie& copie = c.ouvrir();
  for (std::string k : {"k", "j"}) {
    ASSERT_TRUE(ecrire_entetes(copie, k, {entete(1), entete(2)}));
    ASSERT_TRUE(ecrire_etat_dossier(copie, k, "b", etat()));
  }
  ASSERT_TRUE(supprimer_dossier_copie(copie, "k"));
  EXPECT_EQ(sqlite(c.base(), "SELECT DISTINCT dossier FROM messages; SELECT cle FROM dossiers"), "j\nj\n");
}

TEST(CopieStockage, Drapeaux) {
  ContexteCopie c;
  Copie& copie = c.ouvrir();
  auto lu = entete(1);
  lu.seen = true;
  ASSERT_TRUE(ecrire_entetes(copie, "k", {lu, entete(2)}));
  ASSERT_TRUE(ecrire_corps(copie, "k", 2, corps(2)));
  const auto blobs = [&] { return sqlite(c.base(), "SELECT hex(entete) FROM messages ORDER BY uid"); };
  const std::string avant = blobs();
  const auto g = c.contexte().generation.load();
  // Unknown uid, unchanged flags: nothing written.
  ASSERT_TRUE(appliquer_drapeaux(g, "k", {{9, true}, {1, true}, {2}}));
  EXPECT_EQ(blobs(), avant);
  // Only mdnSent differs: that header alone is rewritten, its body kept.
  ASSERT_TRUE(appliquer_drapeaux(g, "k", {{1, true}, {2, false, false, false, false, false, true}}));
  const std::string apres = blobs();
  EXPECT_EQ(apres.substr(0, apres.find('\n')), avant.substr(0, avant.find('\n')));
  EXPECT_NE(apres, avant);
  auto deux = **lire_entete_copie(copie, "k", 2);
  EXPECT_TRUE(deux.mdnSent);
  EXPECT_EQ(deux.subject, "Ordre du jour");
  EXPECT_EQ(sqlite(c.base(), "SELECT corps IS NOT NULL FROM messages WHERE uid = 2"), "1\n");
  // A cached header that does not open stops the comparison with its text.
  sqlite(c.base(), "UPDATE messages SET entete = X'0011' WHERE uid = 1");
  EXPECT_EQ(appliquer_drapeaux(g, "k", {{1}}).error(), "Une copie de message est illisible.");
}

// Whatever order the server answers in, with uids the copy lacks, a uid named
// twice and long runs of rows between the uids named, exactly the headers
// whose flags differ are rewritten, each with the flags of the last record
// that names it; a stored text laid out otherwise than the writer's is judged
// by the header's reader.
TEST(CopieStockage, DrapeauxDansToutOrdre) {
  ContexteCopie c;
  Copie& copie = c.ouvrir();
  std::vector<mail::MailHeaderDto> stockes;
  for (std::uint32_t uid = 1; uid <= 60; ++uid) stockes.push_back(entete(uid));
  stockes.push_back(entete(5000));
  stockes[2].seen = true;
  ASSERT_TRUE(ecrire_entetes(copie, "k", stockes));
  ASSERT_TRUE(ecrire_entetes(copie, "j", {entete(61)}));  // another folder's row right after
  // uid 70 written before mdnSent existed; uid 71 with a member name escaped.
  const auto ecrire_texte = [&](std::uint32_t uid, std::string json) {
    auto s = copie.base.preparer("INSERT INTO messages (dossier, uid, date, entete) VALUES ('k', ?1, 0, ?2)");
    ASSERT_TRUE((*s)->lier_entier(1, uid));
    ASSERT_TRUE((*s)->lier_blob(2, *sceller_enregistrement(copie, donnees_entete("k", uid), json)));
    ASSERT_TRUE((*s)->executer());
  };
  const auto remplacer = [](std::string t, std::string_view de, std::string_view par) {
    return t.replace(t.find(de), de.size(), par);
  };
  const std::string json70 = ecrire_json(mail::json_entete(entete(70)));
  ecrire_texte(70, remplacer(json70, R"(,"mdnSent":false)", ""));
  ecrire_texte(71, remplacer(ecrire_json(mail::json_entete(entete(71))), R"("seen":false)", R"("se\u0065n":true)"));
  const auto blobs = [&] {
    std::map<std::string, std::string> b;
    std::istringstream lignes(sqlite(c.base(), "SELECT dossier || uid, hex(entete) FROM messages"));
    for (std::string l; std::getline(lignes, l);) b[l.substr(0, l.find('|'))] = l.substr(l.find('|') + 1);
    return b;
  };
  const auto avant = blobs();

  const std::vector<DrapeauxUid> serveur = {
      {5000, true},                               // seen
      {3, true},                                  // as stored
      {59},
      {4000},                                     // not in the copy
      {62},
      {65},
      {10, false, true},                          // named twice: the last one counts
      {10, false, false, true},
      {71, true},                                 // as stored, read through the escape
      {71, true},
      {70},                                       // as stored, mdnSent absent
      {61, true},                                 // only in the other folder
      {4294967295u, true},
      {2},
      {1, false, false, false, false, true},      // deleted
      {70, false, false, false, true},            // draft
  };
  ASSERT_TRUE(appliquer_drapeaux(c.contexte().generation.load(), "k", serveur));

  const std::map<std::uint32_t, DrapeauxEntete> reecrits = {
      {5000, {true, false, false, false, false, false}}, {10, {false, false, true, false, false, false}},
      {1, {false, false, false, false, true, false}},    {70, {false, false, false, true, false, false}}};
  const auto apres = blobs();
  ASSERT_EQ(apres.size(), avant.size());
  for (const auto& [ligne, blob] : avant) {
    if (ligne[0] != 'k') {
      EXPECT_EQ(apres.at(ligne), blob) << ligne;
      continue;
    }
    const std::uint32_t uid = std::uint32_t(std::stoul(ligne.substr(1)));
    auto lu = lire_entete_copie(copie, "k", uid);
    ASSERT_TRUE(lu && *lu) << ligne;
    EXPECT_EQ((*lu)->subject, "Ordre du jour") << ligne;
    if (auto r = reecrits.find(uid); r != reecrits.end()) {
      EXPECT_NE(apres.at(ligne), blob) << ligne;
      EXPECT_EQ(drapeaux_de(**lu), r->second) << ligne;
    } else {
      EXPECT_EQ(apres.at(ligne), blob) << ligne;
    }
  }
}

// Nothing erased comes back: a write that read the generation before the
// erasure opens nothing, creates nothing and answers success.
TEST(CopieStockage, EcrituresApresEffacement) {
  ContexteCopie c;
  c.ouvrir();
  *c.contexte().derniere_synchro.prendre() = 5;
  const auto g = c.contexte().generation.load();
  fermer_et_effacer_copie();
  EXPECT_FALSE(fs::exists(c.base()));
  EXPECT_EQ(*c.contexte().derniere_synchro.prendre(), std::nullopt);
  EXPECT_FALSE(*c.contexte().copie.prendre());
  EXPECT_TRUE(inserer_entetes(g, "k", {entete(1)}));
  EXPECT_TRUE(enregistrer_etat_dossier(g, "k", "b", etat()));
  EXPECT_TRUE(supprimer_messages_copie(g, "k", {1}));
  EXPECT_TRUE(appliquer_drapeaux(g, "k", {{1}}));
  EXPECT_TRUE(ecrire_sous_generation(g, [](Copie&) -> Resultat<void> {
    ADD_FAILURE() << "written after the erasure";
    return {};
  }));
  for (std::string_view f : {"", "-wal", "-shm"}) EXPECT_FALSE(fs::exists(c.base().string() + std::string(f))) << f;
  EXPECT_FALSE(*c.contexte().copie.prendre());
}

TEST(CopieStockage, ListeDeDossiersCopiee) {
  const std::vector<mail::MailFolderDto> liste = {{"INBOX", "/", {"\\HasNoChildren"}, true, 3, 1},
                                                  {"Projets été", "/", {}, true, 0, 0}};
  EXPECT_EQ(liste_dossiers_copiee(BOITE), std::nullopt);  // no context
  {
    ContexteCopie c;
    EXPECT_EQ(liste_dossiers_copiee(BOITE), std::nullopt);  // no database: none created
    EXPECT_FALSE(fs::exists(c.dossier()));
    Copie& copie = c.ouvrir();
    ASSERT_TRUE(copier_liste_dossiers(copie, empreinte_boite(copie, BOITE), {liste[0]}));
    ASSERT_TRUE(copier_liste_dossiers(copie, empreinte_boite(copie, BOITE), liste));
    EXPECT_EQ(liste_dossiers_copiee(" ZOE@velto.test "), liste);
    EXPECT_EQ(liste_dossiers_copiee("autre@velto.test"), std::nullopt);
    c.contexte().reglages.prendre()->actif = false;
    EXPECT_EQ(liste_dossiers_copiee(BOITE), std::nullopt);
  }
  ContexteCopie eteinte(Reglages{12, false});
  EXPECT_EQ(liste_dossiers_copiee(BOITE), std::nullopt);
  EXPECT_FALSE(fs::exists(eteinte.dossier()));
}

TEST(CopieStockage, CompactageEtDureeDeBoite) {
  ContexteCopie c(Reglages{6, true});
  Copie& copie = c.ouvrir();
  EXPECT_EQ(*duree_boite(copie, BOITE), 6u);
  sqlite(c.base(), fmt::format("INSERT INTO durees VALUES ('{}', 0)", empreinte_boite(copie, BOITE)));
  EXPECT_EQ(*duree_boite(copie, BOITE), 0u);
  sqlite(c.base(), "UPDATE durees SET mois = -1");
  EXPECT_FALSE(duree_boite(copie, BOITE));
  ASSERT_TRUE(ecrire_entetes(copie, "k", {entete(1)}));
  ASSERT_TRUE(compacter_copie(copie));
  EXPECT_EQ(fs::file_size(c.base().string() + "-wal"), 0u);
}

// Removing a box deletes its folders, messages, duration and folder list and
// compacts; another box keeps its rows. A failed step erases the whole copy.
TEST(CopieStockage, RetraitDUneBoite) {
  ContexteCopie c;
  Copie& copie = c.ouvrir();
  for (std::string_view boite : {BOITE, std::string_view("autre@velto.test")}) {
    const std::string b = empreinte_boite(copie, boite);
    for (std::string_view chemin : {"INBOX", "Projets été"}) {
      const std::string k = empreinte_dossier(copie, boite, chemin);
      ASSERT_TRUE(ecrire_entetes(copie, k, {entete(1), entete(2)}));
      ASSERT_TRUE(ecrire_etat_dossier(copie, k, b, etat(std::string(boite), std::string(chemin))));
    }
    ASSERT_TRUE(copier_liste_dossiers(copie, b, {}));
    sqlite(c.base(), fmt::format("INSERT INTO durees VALUES ('{}', 3)", b));
  }
  const std::string autre = empreinte_boite(copie, "autre@velto.test");
  c.contexte().boites_copiees.prendre()->insert(std::string(BOITE));
  const auto g = c.contexte().generation.load();
  installer_cache_mail();  // through the slot the removal of a mail box calls
  comptes::crochets_comptes().retirer_boite_du_cache(" Zoe@Velto.test");
  EXPECT_EQ(c.contexte().generation.load(), g + 1);
  EXPECT_TRUE(c.contexte().boites_copiees.prendre()->empty());
  EXPECT_EQ(sqlite(c.base(), "SELECT DISTINCT boite FROM dossiers; SELECT DISTINCT boite FROM durees; "
                             "SELECT DISTINCT boite FROM listes; SELECT count(*) FROM messages"),
            fmt::format("{0}\n{0}\n{0}\n4\n", autre));
  EXPECT_EQ(fs::file_size(c.base().string() + "-wal"), 0u);  // compacted

  sqlite(c.base(), "CREATE TRIGGER refus BEFORE DELETE ON listes BEGIN SELECT RAISE(ABORT, 'non'); END");
  comptes::crochets_comptes().retirer_boite_du_cache("autre@velto.test");
  EXPECT_FALSE(fs::exists(c.base()));
  EXPECT_FALSE(*c.contexte().copie.prendre());
}

}  // namespace
}  // namespace velto::cache_mail
